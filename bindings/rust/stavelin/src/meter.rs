// SPDX-License-Identifier: Apache-2.0
//! The coverage meter: which observed states are new at which scale.
use std::any::Any;
use std::cell::Cell;
use std::os::raw::c_void;
use std::panic::{self, AssertUnwindSafe};
use std::ptr;

use stavelin_sys as sys;

use crate::{check, filled_vec, read_snapshot, rows_of, Metric, Result};

/// Records which observed states are new at which scale: a state is new at a tier when it is at
/// least that tier's epsilon away from every state kept there so far.
///
/// ```
/// use stavelin::{CoverageMeter, Metric};
///
/// let mut meter = CoverageMeter::new(&[1.0, 3.0], 1, Metric::Absolute)?;
/// assert_eq!(meter.observe(&[0.0])?, vec![true, true]);
/// // The rest of the walk in one call: row r holds state r's flags.
/// let flags = meter.observe_many(&[2.0, 1.0, 2.5], 1)?;
/// assert_eq!(flags, vec![true, false, true, false, false, false]);
/// assert_eq!(meter.counts()?, vec![3, 1]);
///
/// // A snapshot restores to a meter that continues the same way.
/// let copy = CoverageMeter::restore(&meter.snapshot()?)?;
/// assert_eq!(copy.counts()?, vec![3, 1]);
/// # Ok::<(), stavelin::Error>(())
/// ```
pub struct CoverageMeter {
    handle: *mut sys::SVCoverageMeter,
    tiers: usize,
    /// Known from creation; learnt on the first state read after a restore.
    dimension: Cell<Option<usize>>,
    /// The closure of a meter that measures with one (null otherwise): the library holds this
    /// pointer as the callback's user data, so it is freed only after the handle.
    distance: *mut Distance,
}

/// A caller's distance, called with the stored representative first and the new state second.
type DistanceFn = dyn FnMut(&[f64], &[f64]) -> f64 + Send;

struct Distance {
    function: Box<DistanceFn>,
    /// A panic of the closure, kept while the library finishes its call (a panic must not
    /// unwind through C) and resumed once it has returned.
    panic: Option<Box<dyn Any + Send>>,
}

/// Frees a Distance unless it was handed to a meter.
struct DistanceGuard(*mut Distance);

impl DistanceGuard {
    fn release(self) -> *mut Distance {
        let distance = self.0;
        std::mem::forget(self);
        distance
    }
}

impl Drop for DistanceGuard {
    fn drop(&mut self) {
        // SAFETY: the pointer came from Box::into_raw and no handle refers to it.
        drop(unsafe { Box::from_raw(self.0) });
    }
}

/// The library's callback: runs the closure behind `user_data`. After a panic every further
/// distance of the same call is NaN (which covers), and the panic is resumed when the call
/// returns.
unsafe extern "C" fn call_distance(
    representative: *const f64,
    state: *const f64,
    len: usize,
    user_data: *mut c_void,
) -> f64 {
    // SAFETY: user_data is the meter's Distance, used by one call at a time (the meter is not
    // Sync and the closure cannot reach the meter).
    let distance = &mut *(user_data as *mut Distance);
    if distance.panic.is_some() {
        return f64::NAN;
    }
    let view = |values: *const f64| {
        if len == 0 {
            &[][..]
        } else {
            // SAFETY: the library passes `len` valid components for the duration of the call.
            std::slice::from_raw_parts(values, len)
        }
    };
    let (a, b) = (view(representative), view(state));
    match panic::catch_unwind(AssertUnwindSafe(|| (distance.function)(a, b))) {
        Ok(value) => value,
        Err(payload) => {
            distance.panic = Some(payload);
            f64::NAN
        }
    }
}

// SAFETY: a meter may move between threads (the library keeps no thread affinity), but calls on
// one meter must not overlap, so it is not Sync; every change takes `&mut self`.
unsafe impl Send for CoverageMeter {}

impl CoverageMeter {
    fn from_handle(handle: *mut sys::SVCoverageMeter) -> Result<CoverageMeter> {
        let mut meter = CoverageMeter {
            handle,
            tiers: 0,
            dimension: Cell::new(None),
            distance: ptr::null_mut(),
        };
        let mut tiers = 0usize;
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_coverage_meter_tier_count(meter.handle, &mut tiers) })?;
        meter.tiers = tiers;
        Ok(meter)
    }

    /// A meter with one tier per epsilon over states of `dimension` components.
    pub fn new(epsilons: &[f64], dimension: usize, metric: Metric) -> Result<CoverageMeter> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library copies the epsilons.
        check(unsafe {
            sys::sv_coverage_meter_new(
                epsilons.as_ptr(),
                epsilons.len(),
                dimension,
                metric.id(),
                &mut handle,
            )
        })?;
        let meter = CoverageMeter::from_handle(handle)?;
        meter.dimension.set(Some(dimension));
        Ok(meter)
    }

    /// A meter measured by `distance`, called with a stored representative first and the new
    /// state second (a NaN result counts as covering). A panic in `distance` is resumed once the
    /// library call that made it has returned; that call's remaining distances count as NaN.
    ///
    /// ```
    /// let chebyshev = |a: &[f64], b: &[f64]| {
    ///     a.iter().zip(b).map(|(x, y)| (x - y).abs()).fold(0.0, f64::max)
    /// };
    /// let mut meter = stavelin::CoverageMeter::with_distance(&[1.0], 2, chebyshev)?;
    /// assert_eq!(meter.observe_many(&[0.0, 0.0, 0.9, 0.9, 2.0, 0.0], 2)?, vec![true, false, true]);
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn with_distance(
        epsilons: &[f64],
        dimension: usize,
        distance: impl FnMut(&[f64], &[f64]) -> f64 + Send + 'static,
    ) -> Result<CoverageMeter> {
        let distance =
            Box::into_raw(Box::new(Distance { function: Box::new(distance), panic: None }));
        let user_data = distance as *mut c_void;
        // Owned by the meter from here on, or freed here when the library refuses.
        let guard = DistanceGuard(distance);
        let mut handle = ptr::null_mut();
        // SAFETY: the library copies the epsilons; user_data outlives the handle (both are owned
        // by the meter, which frees the handle first).
        check(unsafe {
            sys::sv_coverage_meter_new_with_callback(
                epsilons.as_ptr(),
                epsilons.len(),
                dimension,
                Some(call_distance),
                user_data,
                &mut handle,
            )
        })?;
        let mut meter = CoverageMeter::from_handle(handle)?;
        meter.dimension.set(Some(dimension));
        meter.distance = guard.release();
        Ok(meter)
    }

    /// A meter that measured with a callback, restored from its snapshot, measuring from now on
    /// with `distance`.
    pub fn restore_with_distance(
        bytes: &[u8],
        distance: impl FnMut(&[f64], &[f64]) -> f64 + Send + 'static,
    ) -> Result<CoverageMeter> {
        let distance =
            Box::into_raw(Box::new(Distance { function: Box::new(distance), panic: None }));
        let user_data = distance as *mut c_void;
        // Owned by the meter from here on, or freed here when the library refuses.
        let guard = DistanceGuard(distance);
        let mut handle = ptr::null_mut();
        // SAFETY: as in `with_distance`; the library reads `bytes` during the call only.
        check(unsafe {
            sys::sv_coverage_meter_restore_with_callback(
                bytes.as_ptr(),
                bytes.len(),
                Some(call_distance),
                user_data,
                &mut handle,
            )
        })?;
        let mut meter = CoverageMeter::from_handle(handle)?;
        meter.distance = guard.release();
        Ok(meter)
    }

    /// Resumes a panic the closure raised during the call that just returned.
    fn resume_panic(&self) {
        if self.distance.is_null() {
            return;
        }
        // SAFETY: no library call is running, so nothing else uses the Distance.
        if let Some(payload) = unsafe { (*self.distance).panic.take() } {
            panic::resume_unwind(payload);
        }
    }

    /// The number of tiers.
    pub fn tier_count(&self) -> usize {
        self.tiers
    }

    /// Observes one state; returns for each tier whether it was new there.
    pub fn observe(&mut self, state: &[f64]) -> Result<Vec<bool>> {
        let mut admitted = vec![false; self.tiers];
        let mut count = 0usize;
        // SAFETY: bool is one byte and the library writes only 1 or 0 into it.
        let status = unsafe {
            sys::sv_coverage_meter_observe(
                self.handle,
                state.as_ptr(),
                state.len(),
                admitted.as_mut_ptr() as *mut u8,
                admitted.len(),
                &mut count,
            )
        };
        self.resume_panic();
        check(status)?;
        Ok(admitted)
    }

    /// Observes the rows of the row-major matrix `states` (`dimension` values a row) in order,
    /// in one call of `sv_coverage_meter_observe_batch`; returns a rows x tiers matrix of flags.
    /// All or nothing: a failed call leaves the meter as it was.
    pub fn observe_many(&mut self, states: &[f64], dimension: usize) -> Result<Vec<bool>> {
        let rows = rows_of(states.len(), dimension)?;
        filled_vec(rows * self.tiers, |admitted: *mut bool, len| {
            // SAFETY: `states` holds rows x dimension values; the library writes 1 or 0 into all
            // `len` bools on success.
            {
                let status = unsafe {
                    sys::sv_coverage_meter_observe_batch(
                        self.handle,
                        states.as_ptr(),
                        rows,
                        dimension,
                        admitted as *mut u8,
                        len,
                    )
                };
                self.resume_panic();
                check(status)
            }
        })
    }

    /// As [`CoverageMeter::observe_many`], into `admitted` (at least rows x tiers flags).
    pub fn observe_many_into(
        &mut self,
        states: &[f64],
        dimension: usize,
        admitted: &mut [bool],
    ) -> Result<()> {
        let rows = rows_of(states.len(), dimension)?;
        // SAFETY: `states` holds rows x dimension values; the library writes 1 or 0 into at most
        // `admitted.len()` bools.
        {
            let status = unsafe {
                sys::sv_coverage_meter_observe_batch(
                    self.handle,
                    states.as_ptr(),
                    rows,
                    dimension,
                    admitted.as_mut_ptr() as *mut u8,
                    admitted.len(),
                )
            };
            self.resume_panic();
            check(status)
        }
    }

    /// Asks, for each row of `states` alone, whether it would be new at each tier, without
    /// changing the meter (one call of `sv_coverage_meter_query_batch`; rows do not see each
    /// other). Returns a rows x tiers matrix of flags.
    ///
    /// ```
    /// let mut meter = stavelin::CoverageMeter::new(&[1.0], 1, stavelin::Metric::Absolute)?;
    /// meter.observe(&[0.0])?;
    /// assert_eq!(meter.query_many(&[0.5, 3.0, 3.2], 1)?, vec![false, true, true]);
    /// assert_eq!(meter.counts()?, vec![1]);
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn query_many(&self, states: &[f64], dimension: usize) -> Result<Vec<bool>> {
        let rows = rows_of(states.len(), dimension)?;
        let mut out = vec![false; rows * self.tiers];
        // SAFETY: `states` holds rows x dimension values; the library writes 1 or 0 into at most
        // `out.len()` bools.
        {
            let status = unsafe {
                sys::sv_coverage_meter_query_batch(
                    self.handle,
                    states.as_ptr(),
                    rows,
                    dimension,
                    out.as_mut_ptr() as *mut u8,
                    out.len(),
                )
            };
            self.resume_panic();
            check(status)
        }?;
        Ok(out)
    }

    /// The store indices of one tier's representatives, oldest first (see [`CoverageMeter::state`]).
    pub fn representatives(&self, tier: usize) -> Result<Vec<usize>> {
        let mut count = 0usize;
        // SAFETY: capacity 0 with a null array asks for the count only.
        let status = unsafe {
            sys::sv_coverage_meter_representatives(
                self.handle,
                tier,
                &mut count,
                ptr::null_mut(),
                0,
            )
        };
        if status != sys::SV_STATUS_BUFFER_TOO_SMALL {
            check(status)?;
        }
        let mut out = vec![0usize; count];
        // SAFETY: `out` holds `count` indices.
        check(unsafe {
            sys::sv_coverage_meter_representatives(
                self.handle,
                tier,
                &mut count,
                out.as_mut_ptr(),
                out.len(),
            )
        })?;
        Ok(out)
    }

    /// The stored state with store index `index`, as it was observed.
    ///
    /// ```
    /// let mut meter = stavelin::CoverageMeter::new(&[1.0], 3, stavelin::Metric::Euclidean)?;
    /// meter.observe(&[1.0, 2.0, 3.0])?;
    /// let restored = stavelin::CoverageMeter::restore(&meter.snapshot()?)?;
    /// assert_eq!(restored.state(0)?, vec![1.0, 2.0, 3.0]);
    /// # Ok::<(), stavelin::Error>(())
    /// ```
    pub fn state(&self, index: usize) -> Result<Vec<f64>> {
        let dimension = match self.dimension.get() {
            Some(dimension) => dimension,
            None => {
                let dimension = self.learn_dimension(index)?;
                self.dimension.set(Some(dimension));
                dimension
            }
        };
        let mut out = vec![0.0; dimension];
        // SAFETY: `out` holds `dimension` values.
        check(unsafe {
            sys::sv_coverage_meter_state(self.handle, index, out.as_mut_ptr(), out.len())
        })?;
        Ok(out)
    }

    /// The dimension of a restored meter, which none of its reads reports: a state read into a
    /// short buffer fails without writing, so the smallest capacity that succeeds is found by
    /// doubling, then halving the gap.
    fn learn_dimension(&self, index: usize) -> Result<usize> {
        let mut scratch = Vec::new();
        let mut fits = |capacity: usize| -> Result<bool> {
            scratch.resize(capacity, 0.0);
            // SAFETY: `scratch` holds `capacity` values.
            let status = unsafe {
                sys::sv_coverage_meter_state(self.handle, index, scratch.as_mut_ptr(), capacity)
            };
            match check(status) {
                Ok(()) => Ok(true),
                Err(error) if error.kind() == crate::ErrorKind::BufferTooSmall => Ok(false),
                Err(error) => Err(error),
            }
        };
        if fits(0)? {
            return Ok(0);
        }
        let (mut low, mut high) = (0usize, 1usize); // fits(low) is false
        while !fits(high)? {
            low = high;
            high *= 2;
        }
        while high - low > 1 {
            let middle = low + (high - low) / 2;
            if fits(middle)? {
                high = middle;
            } else {
                low = middle;
            }
        }
        Ok(high)
    }

    /// Each tier's representative count.
    pub fn counts(&self) -> Result<Vec<usize>> {
        let mut out = vec![0usize; self.tiers];
        let mut count = 0usize;
        // SAFETY: `out` holds one value per tier.
        check(unsafe {
            sys::sv_coverage_meter_counts(self.handle, out.as_mut_ptr(), out.len(), &mut count)
        })?;
        Ok(out)
    }

    /// The number of distinct stored states.
    pub fn unique_representatives(&self) -> Result<usize> {
        let mut count = 0usize;
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_coverage_meter_unique_representatives(self.handle, &mut count) })?;
        Ok(count)
    }

    /// An independent copy that continues exactly as this meter would.
    pub fn try_clone(&self) -> Result<CoverageMeter> {
        if !self.distance.is_null() {
            // The library's clone would share this meter's closure; a copy needs its own.
            return Err(crate::Error::binding(
                "a meter measured by a closure is copied with snapshot() and restore_with_distance()",
            ));
        }
        let mut handle = ptr::null_mut();
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_coverage_meter_clone(self.handle, &mut handle) })?;
        Ok(CoverageMeter {
            handle,
            tiers: self.tiers,
            dimension: self.dimension.clone(),
            distance: ptr::null_mut(),
        })
    }

    /// The meter as the library's snapshot bytes (the format every binding shares).
    pub fn snapshot(&self) -> Result<Vec<u8>> {
        // SAFETY: the closure passes a buffer of `len` bytes (or null with 0).
        read_snapshot(|out, len, size| unsafe {
            sys::sv_coverage_meter_snapshot(self.handle, out, len, size)
        })
    }

    /// A meter with a built-in metric restored from snapshot bytes.
    pub fn restore(bytes: &[u8]) -> Result<CoverageMeter> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library reads `bytes` during the call only.
        check(unsafe { sys::sv_coverage_meter_restore(bytes.as_ptr(), bytes.len(), &mut handle) })?;
        CoverageMeter::from_handle(handle)
    }
}

impl Drop for CoverageMeter {
    fn drop(&mut self) {
        // SAFETY: the handle is owned by this value and freed only here.
        unsafe { sys::sv_coverage_meter_free(self.handle) };
        if !self.distance.is_null() {
            // SAFETY: from Box::into_raw, and the handle that used it is gone.
            drop(unsafe { Box::from_raw(self.distance) });
        }
    }
}

impl std::fmt::Debug for CoverageMeter {
    fn fmt(&self, formatter: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        formatter.debug_struct("CoverageMeter").field("tiers", &self.tiers).finish_non_exhaustive()
    }
}
