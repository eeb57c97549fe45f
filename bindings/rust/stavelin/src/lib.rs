// SPDX-License-Identifier: Apache-2.0
//! Safe Rust interface to stavelin: tick distances over a ladder of scales, a promotion counter,
//! a coverage meter and an event log.
//!
//! Every fallible call returns [`Result<T>`], whose [`Error`] carries the library's status and
//! its last-error text. Handles are freed exactly once, when their owner is dropped. Whole arrays
//! go through one library call each: slices in, `Vec` out, or a caller slice for the `_into`
//! forms (which never allocate).
//!
//! ```
//! use stavelin::{Ladder, Tier};
//!
//! let ladder = Ladder::new(&[
//!     Tier::new(1.0, 10.0, 1.0, 1.0)?,
//!     Tier::new(10.0, 100.0, 1.0, 1.0)?,
//!     Tier::new(100.0, 1000.0, 1.0, 1.0)?,
//! ])?;
//! assert_eq!(ladder.distance(250.0)?, vec![25.0, 30.0, 100.0]);
//! # Ok::<(), stavelin::Error>(())
//! ```
//!
//! A ladder may be shared between threads; a counter, meter or log may move to another thread but
//! not be shared, which is the library's rule for handles that change:
//!
//! ```
//! fn send_and_sync<T: Send + Sync>() {}
//! fn send<T: Send>() {}
//! send_and_sync::<stavelin::Ladder>();
//! send::<stavelin::CoverageMeter>();
//! send::<stavelin::PromotionCounter>();
//! send::<stavelin::EventLog>();
//! ```
//!
//! ```compile_fail
//! fn sync<T: Sync>() {}
//! sync::<stavelin::CoverageMeter>(); // a meter is not Sync
//! ```
use std::ffi::CStr;
use std::fmt;
use std::os::raw::c_char;
use std::ptr;

use stavelin_sys as sys;

mod counter;
mod event_log;
mod meter;

pub use counter::PromotionCounter;
pub use event_log::{EventLog, Summary};
pub use meter::CoverageMeter;

/// The result of every call that can fail.
pub type Result<T> = std::result::Result<T, Error>;

/// What kind of failure the library reported (its status).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum ErrorKind {
    /// Status 1, "null pointer".
    NullPointer,
    /// Status 2, "invalid argument".
    InvalidArgument,
    /// Status 3, "buffer too small".
    BufferTooSmall,
    /// Status 255, "panic": an internal fault the library contained.
    Panic,
    /// Any other status (never produced by this version of the library).
    Other,
}

/// A failure reported by the library: its status and the calling thread's last-error text.
///
/// ```
/// let error = stavelin::Tier::new(2.0, 2.0, 0.0, 1.0).unwrap_err();
/// assert_eq!(error.status(), 2);
/// assert_eq!(error.kind(), stavelin::ErrorKind::InvalidArgument);
/// assert_eq!(error.message(), "invalid tier at index 0: epsilon must be < delta");
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Error {
    status: i32,
    message: String,
}

impl Error {
    /// The library's status code (1, 2, 3 or 255).
    pub fn status(&self) -> i32 {
        self.status
    }

    /// The status as an [`ErrorKind`].
    pub fn kind(&self) -> ErrorKind {
        match self.status {
            sys::SV_STATUS_NULL_POINTER => ErrorKind::NullPointer,
            sys::SV_STATUS_INVALID_ARGUMENT => ErrorKind::InvalidArgument,
            sys::SV_STATUS_BUFFER_TOO_SMALL => ErrorKind::BufferTooSmall,
            sys::SV_STATUS_PANIC => ErrorKind::Panic,
            _ => ErrorKind::Other,
        }
    }

    /// The library's text for this failure, such as
    /// "invalid argument: distance must be finite and >= 0".
    pub fn message(&self) -> &str {
        &self.message
    }

    /// A failure the binding finds itself (status 2, "invalid argument: ...").
    pub(crate) fn binding(reason: &str) -> Error {
        Error {
            status: sys::SV_STATUS_INVALID_ARGUMENT,
            message: format!("invalid argument: {}", reason),
        }
    }

    /// Builds the error of a failed call from the calling thread's last error. Rust code runs a
    /// call and this read on the same OS thread, so the text is the failed call's.
    fn last(status: i32) -> Error {
        Error { status, message: last_error_text().unwrap_or_else(|| status_text(status)) }
    }
}

impl fmt::Display for Error {
    fn fmt(&self, formatter: &mut fmt::Formatter<'_>) -> fmt::Result {
        formatter.write_str(&self.message)
    }
}

impl std::error::Error for Error {}

/// The fixed text of a status ("ok", "null pointer", ..., "unknown status").
pub fn status_text(status: i32) -> String {
    // SAFETY: sv_error_message returns a static NUL-terminated string for every value.
    unsafe { CStr::from_ptr(sv_error_text(status)) }.to_string_lossy().into_owned()
}

fn sv_error_text(status: i32) -> *const c_char {
    // SAFETY: cannot fail and touches nothing.
    unsafe { sys::sv_error_message(status) }
}

/// The calling thread's last-error text: its size first, then the text.
fn last_error_text() -> Option<String> {
    let mut required = 0usize;
    // SAFETY: capacity 0 with a null buffer only asks for the size.
    unsafe { sys::sv_last_error_message(ptr::null_mut(), 0, &mut required) };
    if required == 0 {
        return None;
    }
    let mut buffer = vec![0u8; required];
    // SAFETY: the buffer holds `required` bytes.
    let status = unsafe {
        sys::sv_last_error_message(buffer.as_mut_ptr() as *mut c_char, required, &mut required)
    };
    if status != sys::SV_STATUS_OK {
        return None;
    }
    // The text ends at its NUL (CStr::from_bytes_until_nul is newer than Rust 1.63).
    let end = buffer.iter().position(|&byte| byte == 0)?;
    Some(String::from_utf8_lossy(&buffer[..end]).into_owned())
}

/// Turns a status into `Ok(())` or the error it reports.
pub(crate) fn check(status: i32) -> Result<()> {
    if status == sys::SV_STATUS_OK {
        Ok(())
    } else {
        Err(Error::last(status))
    }
}

/// The version of the loaded library, "MAJOR.MINOR.PATCH".
///
/// ```
/// let version = stavelin::version(); // "0.3.0"
/// assert_eq!(version.split('.').count(), 3);
/// ```
pub fn version() -> &'static str {
    // SAFETY: sv_version returns a static NUL-terminated text that lives as long as the library.
    unsafe { CStr::from_ptr(sys::sv_version()) }.to_str().unwrap_or("")
}

/// Pairwise metric of the distances between states and of the coverage meter.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Metric {
    /// Euclidean distance over vectors of any length.
    Euclidean,
    /// Absolute difference of single values (states of length 1).
    Absolute,
}

impl Metric {
    pub(crate) fn id(self) -> u32 {
        match self {
            Metric::Euclidean => sys::SV_METRIC_EUCLIDEAN,
            Metric::Absolute => sys::SV_METRIC_ABSOLUTE,
        }
    }
}

/// The rule of [`normalize_ticks`].
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Normalization {
    /// Copy unchanged.
    Identity,
    /// Divide by the largest finite magnitude.
    MaxAbs,
    /// Hyperbolic tangent of each value.
    Tanh,
}

/// One tier: distances below `epsilon` count no ticks; larger ones count
/// ceil(distance / `delta`) steps, each weighted by (`epsilon` / `epsilon_ref`) ^ `p`.
///
/// The fields are public so a tier can be written as a literal; the library checks it wherever it
/// is used. [`Tier::new`] checks it at once.
#[repr(C)]
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Tier {
    pub epsilon: f64,
    pub delta: f64,
    pub p: f64,
    pub epsilon_ref: f64,
}

// A Tier is passed to the library as an SVTier, by value and in arrays.
const _: () = assert!(std::mem::size_of::<Tier>() == std::mem::size_of::<sys::SVTier>());
const _: () = assert!(std::mem::align_of::<Tier>() == std::mem::align_of::<sys::SVTier>());

impl Tier {
    /// A checked tier; the error names the first bad field.
    ///
    /// ```
    /// let tier = stavelin::Tier::new(1.0, 10.0, 1.0, 1.0)?;
    /// assert_eq!(tier.tick_distance(250.0)?, 25.0);
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn new(epsilon: f64, delta: f64, p: f64, epsilon_ref: f64) -> Result<Tier> {
        let mut out = sys::SVTier { epsilon: 0.0, delta: 0.0, p: 0.0, epsilon_ref: 0.0 };
        // SAFETY: `out` is a valid SVTier.
        check(unsafe { sys::sv_tier_new(epsilon, delta, p, epsilon_ref, &mut out) })?;
        Ok(Tier::from_sys(out))
    }

    fn from_sys(tier: sys::SVTier) -> Tier {
        Tier { epsilon: tier.epsilon, delta: tier.delta, p: tier.p, epsilon_ref: tier.epsilon_ref }
    }

    pub(crate) fn to_sys(self) -> sys::SVTier {
        sys::SVTier {
            epsilon: self.epsilon,
            delta: self.delta,
            p: self.p,
            epsilon_ref: self.epsilon_ref,
        }
    }

    /// The tick distance of one distance (finite and >= 0) at this tier.
    pub fn tick_distance(&self, distance: f64) -> Result<f64> {
        let mut out = 0.0;
        // SAFETY: `out` is a valid f64.
        check(unsafe { sys::sv_tick_distance(self.to_sys(), distance, &mut out) })?;
        Ok(out)
    }

    /// The tick distance of every distance, in one call of `sv_tick_distance_batch`.
    ///
    /// ```
    /// let tier = stavelin::Tier::new(1.0, 10.0, 1.0, 1.0)?;
    /// assert_eq!(tier.tick_distances(&[0.5, 5.0, 250.0])?, vec![0.0, 1.0, 25.0]);
    /// let error = tier.tick_distances(&[1.0, f64::NAN]).unwrap_err();
    /// assert_eq!(error.message(), "invalid argument: distance at index 1 must be finite and >= 0");
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn tick_distances(&self, distances: &[f64]) -> Result<Vec<f64>> {
        filled_vec(distances.len(), |out, len| {
            // SAFETY: `out` has room for `len` values and does not overlap `distances`.
            check(unsafe {
                sys::sv_tick_distance_batch(
                    self.to_sys(),
                    distances.as_ptr(),
                    distances.len(),
                    out,
                    len,
                )
            })
        })
    }

    /// As [`Tier::tick_distances`], into `out` (at least as long as `distances`; elements past
    /// them are untouched).
    pub fn tick_distances_into(&self, distances: &[f64], out: &mut [f64]) -> Result<()> {
        // SAFETY: both slices are valid for their lengths and do not overlap.
        check(unsafe {
            sys::sv_tick_distance_batch(
                self.to_sys(),
                distances.as_ptr(),
                distances.len(),
                out.as_mut_ptr(),
                out.len(),
            )
        })
    }

    /// The tick distance at this tier of the metric distance between states `a` and `b`.
    pub fn tick_pair(&self, metric: Metric, a: &[f64], b: &[f64]) -> Result<f64> {
        let len = same_length(a, b)?;
        let mut out = 0.0;
        // SAFETY: `a` and `b` hold `len` values each.
        check(unsafe {
            sys::sv_tick_pair(metric.id(), a.as_ptr(), b.as_ptr(), len, self.to_sys(), &mut out)
        })?;
        Ok(out)
    }

    /// The smooth tick distance: logistic gate and stairs of steepness `sharpness`.
    pub fn smooth_tick_distance(&self, distance: f64, sharpness: f64) -> Result<f64> {
        let mut out = 0.0;
        // SAFETY: `out` is a valid f64.
        check(unsafe {
            sys::sv_smooth_tick_distance(self.to_sys(), distance, sharpness, &mut out)
        })?;
        Ok(out)
    }
}

/// The tick formula without any check: a negative or NaN distance counts 0, +infinity the
/// largest finite double.
pub fn tick_distance_raw(distance: f64, epsilon: f64, delta: f64, p: f64, epsilon_ref: f64) -> f64 {
    // SAFETY: pure arithmetic.
    unsafe { sys::sv_tick_distance_raw(distance, epsilon, delta, p, epsilon_ref) }
}

/// The common length of two states. The C interface takes one length for both, so the binding
/// refuses a mismatch itself (status 2) rather than let the library read past the shorter one.
fn same_length(a: &[f64], b: &[f64]) -> Result<usize> {
    if a.len() != b.len() {
        return Err(Error {
            status: sys::SV_STATUS_INVALID_ARGUMENT,
            message: format!(
                "invalid argument: states of different lengths ({} and {})",
                a.len(),
                b.len()
            ),
        });
    }
    Ok(a.len())
}

/// `geometric_ladder(count, ...)`: tier i is (epsilon * ratio^i, delta * ratio^i, p,
/// epsilon_ref).
///
/// ```
/// let tiers = stavelin::geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0)?;
/// assert_eq!(tiers[2], stavelin::Tier { epsilon: 100.0, delta: 1000.0, p: 1.0, epsilon_ref: 1.0 });
/// # Ok::<(), stavelin::Error>(())
/// ```
pub fn geometric_ladder(
    count: usize,
    epsilon: f64,
    delta: f64,
    ratio: f64,
    p: f64,
    epsilon_ref: f64,
) -> Result<Vec<Tier>> {
    let mut tiers = vec![Tier { epsilon: 0.0, delta: 0.0, p: 0.0, epsilon_ref: 0.0 }; count];
    // SAFETY: Tier has SVTier's layout; `tiers` holds `count` of them.
    check(unsafe {
        sys::sv_geometric_ladder(
            count,
            epsilon,
            delta,
            ratio,
            p,
            epsilon_ref,
            tiers.as_mut_ptr() as *mut sys::SVTier,
            tiers.len(),
        )
    })?;
    Ok(tiers)
}

/// The ladder distance over a plain tier array (validated on every call); a [`Ladder`] checks
/// its tiers once instead.
pub fn ladder_distance(tiers: &[Tier], distance: f64) -> Result<Vec<f64>> {
    let mut out = vec![0.0; tiers.len()];
    // SAFETY: Tier has SVTier's layout; `out` holds one value per tier.
    check(unsafe {
        sys::sv_ladder_distance(
            tiers.as_ptr() as *const sys::SVTier,
            tiers.len(),
            distance,
            out.as_mut_ptr(),
            out.len(),
        )
    })?;
    Ok(out)
}

/// Where [`adaptive_ladder_distance`] stopped its walk.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct ZoomReport {
    /// Tiers whose epsilon was compared with the distance.
    pub tiers_examined: usize,
    /// The first tier whose epsilon exceeds the distance, if any.
    pub stop_tier: Option<usize>,
}

/// The ladder distance walked from tier 0, stopping at the first tier too coarse for the
/// distance (the rest are 0).
///
/// ```
/// let tiers = stavelin::geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0)?;
/// let (ticks, report) = stavelin::adaptive_ladder_distance(&tiers, 50.0)?;
/// assert_eq!(ticks, vec![5.0, 10.0, 0.0]);
/// assert_eq!(report.stop_tier, Some(2));
/// # Ok::<(), stavelin::Error>(())
/// ```
pub fn adaptive_ladder_distance(tiers: &[Tier], distance: f64) -> Result<(Vec<f64>, ZoomReport)> {
    let mut out = vec![0.0; tiers.len()];
    let mut report = sys::SVZoomReport::default();
    // SAFETY: Tier has SVTier's layout; `out` holds one value per tier.
    check(unsafe {
        sys::sv_adaptive_ladder_distance(
            tiers.as_ptr() as *const sys::SVTier,
            tiers.len(),
            distance,
            out.as_mut_ptr(),
            out.len(),
            &mut report,
        )
    })?;
    let stop_tier = if report.has_stop_tier != 0 { Some(report.stop_tier) } else { None };
    Ok((out, ZoomReport { tiers_examined: report.tiers_examined, stop_tier }))
}

/// The carry rule of each epsilon: ceil(epsilon), at least 1, saturating.
pub fn carry_rules(epsilons: &[f64]) -> Result<Vec<u64>> {
    let mut out = vec![0u64; epsilons.len()];
    let mut count = 0usize;
    // SAFETY: `out` holds one value per epsilon.
    check(unsafe {
        sys::sv_carry_rules(
            epsilons.as_ptr(),
            epsilons.len(),
            out.as_mut_ptr(),
            out.len(),
            &mut count,
        )
    })?;
    out.truncate(count);
    Ok(out)
}

/// The ticks normalised by `rule`.
pub fn normalize_ticks(ticks: &[f64], rule: Normalization) -> Result<Vec<f64>> {
    let id = match rule {
        Normalization::Identity => sys::SV_NORMALIZATION_IDENTITY,
        Normalization::MaxAbs => sys::SV_NORMALIZATION_MAX_ABS,
        Normalization::Tanh => sys::SV_NORMALIZATION_TANH,
    };
    let mut out = vec![0.0; ticks.len()];
    // SAFETY: `out` is as long as `ticks`.
    check(unsafe { sys::sv_normalize_ticks(ticks.as_ptr(), ticks.len(), id, out.as_mut_ptr()) })?;
    Ok(out)
}

/// The Euclidean distance of two vectors of the same length.
pub fn euclidean_distance(a: &[f64], b: &[f64]) -> Result<f64> {
    let len = same_length(a, b)?;
    let mut out = 0.0;
    // SAFETY: both hold `len` values.
    check(unsafe { sys::sv_euclidean_distance(a.as_ptr(), b.as_ptr(), len, &mut out) })?;
    Ok(out)
}

/// |a[0] - b[0]| of two states of length 1.
pub fn absolute_distance(a: &[f64], b: &[f64]) -> Result<f64> {
    let len = same_length(a, b)?;
    let mut out = 0.0;
    // SAFETY: both hold `len` values.
    check(unsafe { sys::sv_absolute_distance(a.as_ptr(), b.as_ptr(), len, &mut out) })?;
    Ok(out)
}

/// The weighted mean of `weights.len()` tick vectors (the rows of the row-major matrix
/// `ticks`, each `ticks.len() / weights.len()` values).
///
/// ```
/// let mean = stavelin::weighted_consensus(&[1.0, 2.0, 3.0, 4.0], &[1.0, 3.0])?;
/// assert_eq!(mean, vec![2.5, 3.5]);
/// # Ok::<(), stavelin::Error>(())
/// ```
pub fn weighted_consensus(ticks: &[f64], weights: &[f64]) -> Result<Vec<f64>> {
    let rows = weights.len();
    let cols = row_width(ticks.len(), rows)?;
    let mut out = vec![0.0; cols];
    // SAFETY: `ticks` holds rows x cols values, `weights` rows, `out` cols.
    check(unsafe {
        sys::sv_weighted_consensus(
            ticks.as_ptr(),
            rows,
            cols,
            weights.as_ptr(),
            out.as_mut_ptr(),
            cols,
        )
    })?;
    Ok(out)
}

/// Updates the weights in place: w * exp(-learning_rate * r), at least `floor`, renormalised.
/// On failure the weights are left as they were.
pub fn simple_weight_update(
    weights: &mut [f64],
    residuals: &[f64],
    learning_rate: f64,
    floor: f64,
) -> Result<()> {
    if residuals.len() != weights.len() {
        return Err(shape_error("residuals", residuals.len(), weights.len()));
    }
    // SAFETY: both hold `weights.len()` values.
    check(unsafe {
        sys::sv_simple_weight_update(
            weights.as_mut_ptr(),
            residuals.as_ptr(),
            weights.len(),
            learning_rate,
            floor,
        )
    })
}

/// min(1, max(0, (count - 1) * spacing / path_length)).
pub fn progress_efficiency(count: usize, spacing: f64, path_length: f64) -> Result<f64> {
    let mut out = 0.0;
    // SAFETY: `out` is a valid f64.
    check(unsafe { sys::sv_progress_efficiency(count, spacing, path_length, &mut out) })?;
    Ok(out)
}

/// The regime code: 1 value > 0 and count != 0, 2 value > 0 and count 0, 3 otherwise with
/// count != 0, else 0.
pub fn classify_regime(count: usize, value: f64) -> u32 {
    // SAFETY: cannot fail.
    unsafe { sys::sv_classify_regime(count, value) }
}

/// The width of a row-major matrix of `len` values in `rows` rows, which must divide evenly.
pub(crate) fn row_width(len: usize, rows: usize) -> Result<usize> {
    if rows == 0 {
        return Ok(0);
    }
    if len % rows != 0 {
        return Err(Error {
            status: sys::SV_STATUS_INVALID_ARGUMENT,
            message: format!(
                "invalid argument: {} values do not make {} rows of equal length",
                len, rows
            ),
        });
    }
    Ok(len / rows)
}

pub(crate) fn shape_error(what: &str, got: usize, need: usize) -> Error {
    Error {
        status: sys::SV_STATUS_INVALID_ARGUMENT,
        message: format!("invalid argument: {} holds {} values, need {}", what, got, need),
    }
}

/// A read-only ladder: a validated copy of its tiers, shared freely between threads.
///
/// ```
/// use stavelin::{Ladder, Metric};
///
/// let ladder = Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0)?;
/// assert_eq!(ladder.distance(1000.5)?, vec![101.0, 110.0, 200.0]);
/// // One call for a whole array: row i holds the ticks of distance i.
/// assert_eq!(ladder.distances(&[0.5, 50.0])?, vec![0.0, 0.0, 0.0, 5.0, 10.0, 0.0]);
/// assert_eq!(ladder.pair(Metric::Euclidean, &[0.0, 0.0], &[30.0, 40.0])?, vec![5.0, 10.0, 0.0]);
/// # Ok::<(), stavelin::Error>(())
/// ```
pub struct Ladder {
    handle: *mut sys::SVLadder,
    tiers: Vec<Tier>,
}

// SAFETY: a ladder never changes after creation, and the library allows any number of threads to
// read it at once; it is freed only by Drop, which has the ladder to itself.
unsafe impl Send for Ladder {}
unsafe impl Sync for Ladder {}

impl Ladder {
    /// Validates the tiers (epsilon and delta strictly increasing) into a new ladder.
    pub fn new(tiers: &[Tier]) -> Result<Ladder> {
        let mut handle = ptr::null_mut();
        // SAFETY: Tier has SVTier's layout; the library copies the tiers.
        check(unsafe {
            sys::sv_ladder_new(tiers.as_ptr() as *const sys::SVTier, tiers.len(), &mut handle)
        })?;
        Ok(Ladder { handle, tiers: tiers.to_vec() })
    }

    /// The ladder of [`geometric_ladder`].
    pub fn geometric(
        count: usize,
        epsilon: f64,
        delta: f64,
        ratio: f64,
        p: f64,
        epsilon_ref: f64,
    ) -> Result<Ladder> {
        Ladder::new(&geometric_ladder(count, epsilon, delta, ratio, p, epsilon_ref)?)
    }

    /// The number of tiers (at least 1).
    pub fn len(&self) -> usize {
        self.tiers.len()
    }

    /// Always false: a ladder has at least one tier.
    pub fn is_empty(&self) -> bool {
        false
    }

    /// The tiers, as given.
    pub fn tiers(&self) -> &[Tier] {
        &self.tiers
    }

    /// The tick distance of `distance` at every tier.
    pub fn distance(&self, distance: f64) -> Result<Vec<f64>> {
        let mut out = vec![0.0; self.len()];
        self.distance_into(distance, &mut out)?;
        Ok(out)
    }

    /// As [`Ladder::distance`], into `out` (at least one value per tier).
    pub fn distance_into(&self, distance: f64, out: &mut [f64]) -> Result<()> {
        // SAFETY: `out` is valid for its length.
        check(unsafe {
            sys::sv_ladder_distance_owned(self.handle, distance, out.as_mut_ptr(), out.len())
        })
    }

    /// The ladder distance of every distance in one call of `sv_ladder_distance_batch`:
    /// row-major, `distances.len()` rows of one value per tier.
    pub fn distances(&self, distances: &[f64]) -> Result<Vec<f64>> {
        filled_vec(distances.len() * self.len(), |out, len| {
            // SAFETY: `out` has room for `len` values and does not overlap `distances`.
            check(unsafe {
                sys::sv_ladder_distance_batch(
                    self.handle,
                    distances.as_ptr(),
                    distances.len(),
                    out,
                    len,
                )
            })
        })
    }

    /// As [`Ladder::distances`], into `out` (at least `distances.len()` x tiers values).
    ///
    /// ```
    /// let ladder = stavelin::Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0)?;
    /// let mut out = [0.0; 2];
    /// let error = ladder.distances_into(&[250.0], &mut out).unwrap_err();
    /// assert_eq!(error.kind(), stavelin::ErrorKind::BufferTooSmall);
    /// assert_eq!(error.message(), "output buffer too small: need 3, got 2");
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn distances_into(&self, distances: &[f64], out: &mut [f64]) -> Result<()> {
        // SAFETY: both slices are valid for their lengths and do not overlap.
        check(unsafe {
            sys::sv_ladder_distance_batch(
                self.handle,
                distances.as_ptr(),
                distances.len(),
                out.as_mut_ptr(),
                out.len(),
            )
        })
    }

    /// The ladder distance of the metric distance between two states of the same length.
    pub fn pair(&self, metric: Metric, a: &[f64], b: &[f64]) -> Result<Vec<f64>> {
        let len = same_length(a, b)?;
        let mut out = vec![0.0; self.len()];
        let mut count = 0usize;
        // SAFETY: `a`, `b` hold `len` values, `out` one per tier.
        check(unsafe {
            sys::sv_ladder_pair(
                metric.id(),
                a.as_ptr(),
                b.as_ptr(),
                len,
                self.handle,
                out.as_mut_ptr(),
                out.len(),
                &mut count,
            )
        })?;
        Ok(out)
    }

    /// Row i of the result is the ladder distance between row i of `a` and row i of `b` (both
    /// row-major, `dimension` values a row), in one call of `sv_ladder_pair_batch`.
    pub fn pairs(
        &self,
        metric: Metric,
        a: &[f64],
        b: &[f64],
        dimension: usize,
    ) -> Result<Vec<f64>> {
        let rows = rows_of(a.len(), dimension)?;
        if a.len() != b.len() {
            return Err(shape_error("b", b.len(), a.len()));
        }
        filled_vec(rows * self.len(), |out, len| {
            // SAFETY: `a` and `b` hold rows x dimension values; `out` has room for `len`.
            check(unsafe {
                sys::sv_ladder_pair_batch(
                    metric.id(),
                    a.as_ptr(),
                    b.as_ptr(),
                    rows,
                    dimension,
                    self.handle,
                    out,
                    len,
                )
            })
        })
    }

    /// As [`Ladder::pairs`], into `out`.
    pub fn pairs_into(
        &self,
        metric: Metric,
        a: &[f64],
        b: &[f64],
        dimension: usize,
        out: &mut [f64],
    ) -> Result<()> {
        if a.len() != b.len() {
            return Err(shape_error("b", b.len(), a.len()));
        }
        let rows = rows_of(a.len(), dimension)?;
        // SAFETY: `a` and `b` hold rows x dimension values; `out` is valid for its length.
        check(unsafe {
            sys::sv_ladder_pair_batch(
                metric.id(),
                a.as_ptr(),
                b.as_ptr(),
                rows,
                dimension,
                self.handle,
                out.as_mut_ptr(),
                out.len(),
            )
        })
    }

    /// The ladder distance of each step of a series of states (row-major, `dimension` values a
    /// state): (states - 1) rows, in one call of `sv_ladder_steps`.
    ///
    /// ```
    /// let ladder = stavelin::Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0)?;
    /// let steps = ladder.steps(stavelin::Metric::Absolute, &[0.0, 50.0, 300.0], 1)?;
    /// assert_eq!(steps, vec![5.0, 10.0, 0.0, 25.0, 30.0, 100.0]);
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn steps(&self, metric: Metric, states: &[f64], dimension: usize) -> Result<Vec<f64>> {
        let rows = rows_of(states.len(), dimension)?;
        filled_vec(rows.saturating_sub(1) * self.len(), |out, len| {
            // SAFETY: `states` holds rows x dimension values; `out` has room for `len`.
            check(unsafe {
                sys::sv_ladder_steps(
                    metric.id(),
                    states.as_ptr(),
                    rows,
                    dimension,
                    self.handle,
                    out,
                    len,
                )
            })
        })
    }

    /// As [`Ladder::steps`], into `out`.
    pub fn steps_into(
        &self,
        metric: Metric,
        states: &[f64],
        dimension: usize,
        out: &mut [f64],
    ) -> Result<()> {
        let rows = rows_of(states.len(), dimension)?;
        // SAFETY: `states` holds rows x dimension values; `out` is valid for its length.
        check(unsafe {
            sys::sv_ladder_steps(
                metric.id(),
                states.as_ptr(),
                rows,
                dimension,
                self.handle,
                out.as_mut_ptr(),
                out.len(),
            )
        })
    }
}

/// Rows of a row-major matrix of `len` values and `dimension` columns. A dimension of 0 is left
/// for the library to judge, with no rows.
pub(crate) fn rows_of(len: usize, dimension: usize) -> Result<usize> {
    if dimension == 0 {
        if len != 0 {
            return Err(shape_error("a matrix of dimension 0", len, 0));
        }
        return Ok(0);
    }
    row_width(len, dimension).map(|_| len / dimension)
}

impl Clone for Ladder {
    /// A second ladder over the same tiers (rebuilt: they were valid once, so they are again).
    fn clone(&self) -> Ladder {
        Ladder::new(&self.tiers).expect("the tiers of a ladder are valid")
    }
}

impl fmt::Debug for Ladder {
    fn fmt(&self, formatter: &mut fmt::Formatter<'_>) -> fmt::Result {
        formatter.debug_struct("Ladder").field("tiers", &self.tiers).finish()
    }
}

impl Drop for Ladder {
    fn drop(&mut self) {
        // SAFETY: the handle came from sv_ladder_new and is freed only here.
        unsafe { sys::sv_ladder_free(self.handle) };
    }
}

/// A new Vec of `len` elements filled by one library call, without clearing it first: `call`
/// gets the spare capacity and must report success only when it wrote all `len` elements, which
/// every call used here does (a library call writes its whole result on success and nothing on
/// failure). Skipping the clear saves a pass over a large result.
pub(crate) fn filled_vec<T>(
    len: usize,
    call: impl FnOnce(*mut T, usize) -> Result<()>,
) -> Result<Vec<T>> {
    let mut out = Vec::with_capacity(len);
    call(out.as_mut_ptr(), len)?;
    // SAFETY: the call succeeded, so it initialised all `len` elements.
    unsafe { out.set_len(len) };
    Ok(out)
}

/// Reads a snapshot through the output-array protocol: its size first, then the bytes.
pub(crate) fn read_snapshot(call: impl Fn(*mut u8, usize, &mut usize) -> i32) -> Result<Vec<u8>> {
    let mut size = 0usize;
    let status = call(ptr::null_mut(), 0, &mut size);
    if status != sys::SV_STATUS_OK && status != sys::SV_STATUS_BUFFER_TOO_SMALL {
        return Err(Error::last(status));
    }
    let mut bytes = vec![0u8; size];
    check(call(bytes.as_mut_ptr(), bytes.len(), &mut size))?;
    bytes.truncate(size);
    Ok(bytes)
}
