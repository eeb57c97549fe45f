// SPDX-License-Identifier: Apache-2.0
//! The event log: events with one tick per tier and a payload, chained per tier.
use std::ptr;

use stavelin_sys as sys;

use crate::{check, filled_vec, read_snapshot, shape_error, Error, Result};

/// One tier's chain, from [`EventLog::summary`]: entry k is event `indices[k]`, with
/// `payloads[k]` and its tick `ticks[k]` at that tier.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct Summary {
    pub indices: Vec<usize>,
    pub payloads: Vec<u64>,
    pub ticks: Vec<f64>,
}

/// Append-only events with one tick per tier and a 64-bit payload; the events of each tier whose
/// tick is > 0 are chained, so one tier can be walked without scanning the others.
///
/// ```
/// let mut log = stavelin::EventLog::new(3)?;
/// let first = log.append_many(&[100, 101], &[0.0, 0.0, 0.0, 5.0, 10.0, 0.0])?;
/// assert_eq!(first, 0);
/// assert_eq!(log.append(102, &[25.0, 30.0, 100.0])?, 2);
/// let summary = log.summary(1)?;
/// assert_eq!(summary.indices, vec![1, 2]);
/// assert_eq!(summary.payloads, vec![101, 102]);
/// assert_eq!(summary.ticks, vec![10.0, 30.0]);
/// let (payloads, ticks) = log.records(1, 2)?;
/// assert_eq!(payloads, vec![101, 102]);
/// assert_eq!(ticks, vec![5.0, 10.0, 0.0, 25.0, 30.0, 100.0]);
/// # Ok::<(), stavelin::Error>(())
/// ```
pub struct EventLog {
    handle: *mut sys::SVEventLog,
    tiers: usize,
}

// SAFETY: as for the meter: it may move between threads, but calls must not overlap.
unsafe impl Send for EventLog {}

impl EventLog {
    fn from_handle(handle: *mut sys::SVEventLog) -> Result<EventLog> {
        let mut log = EventLog { handle, tiers: 0 };
        let mut tiers = 0usize;
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_event_log_tier_count(log.handle, &mut tiers) })?;
        log.tiers = tiers;
        Ok(log)
    }

    /// An empty log over `tier_count` tiers (at least 1).
    pub fn new(tier_count: usize) -> Result<EventLog> {
        // SAFETY: returns a handle or null with the reason as the last error.
        let handle = unsafe { sys::sv_event_log_new(tier_count) };
        if handle.is_null() {
            return Err(Error::last(sys::SV_STATUS_INVALID_ARGUMENT));
        }
        EventLog::from_handle(handle)
    }

    /// The number of tiers.
    pub fn tier_count(&self) -> usize {
        self.tiers
    }

    /// The number of events.
    pub fn len(&self) -> usize {
        let mut count = 0usize;
        // SAFETY: a valid handle; cannot fail with valid pointers.
        unsafe { sys::sv_event_log_len(self.handle, &mut count) };
        count
    }

    /// Whether the log holds no event.
    pub fn is_empty(&self) -> bool {
        let mut empty = 1u8;
        // SAFETY: a valid handle; cannot fail with valid pointers.
        unsafe { sys::sv_event_log_is_empty(self.handle, &mut empty) };
        empty != 0
    }

    /// Appends an event with one tick per tier; returns its index.
    pub fn append(&mut self, payload: u64, ticks: &[f64]) -> Result<usize> {
        let mut index = 0usize;
        // SAFETY: the library copies the ticks.
        check(unsafe {
            sys::sv_event_log_append(self.handle, payload, ticks.as_ptr(), ticks.len(), &mut index)
        })?;
        Ok(index)
    }

    /// Appends `payloads.len()` events in one call of `sv_event_log_append_batch`: event r gets
    /// `payloads[r]` and row r of the row-major matrix `ticks` (one value per tier). Returns the
    /// index of the first new event; a failed call leaves the log as it was.
    pub fn append_many(&mut self, payloads: &[u64], ticks: &[f64]) -> Result<usize> {
        let rows = payloads.len();
        if ticks.len() != rows * self.tiers {
            return Err(shape_error("ticks", ticks.len(), rows * self.tiers));
        }
        let mut first = 0usize;
        // SAFETY: `payloads` holds rows values, `ticks` rows x tiers.
        check(unsafe {
            sys::sv_event_log_append_batch(
                self.handle,
                payloads.as_ptr(),
                ticks.as_ptr(),
                rows,
                self.tiers,
                &mut first,
            )
        })?;
        Ok(first)
    }

    /// Event `index`: its payload and ticks.
    pub fn record(&self, index: usize) -> Result<(u64, Vec<f64>)> {
        let mut payload = 0u64;
        let mut ticks = vec![0.0; self.tiers];
        let mut count = 0usize;
        // SAFETY: `ticks` holds one value per tier.
        check(unsafe {
            sys::sv_event_log_record(
                self.handle,
                index,
                &mut payload,
                ticks.as_mut_ptr(),
                ticks.len(),
                &mut count,
            )
        })?;
        Ok((payload, ticks))
    }

    /// Events `first .. first + count` in one call of `sv_event_log_records`: their payloads
    /// and a row-major count x tiers matrix of their ticks.
    pub fn records(&self, first: usize, count: usize) -> Result<(Vec<u64>, Vec<f64>)> {
        let mut payloads = Vec::with_capacity(count);
        let ticks = filled_vec(count * self.tiers, |ticks, len| {
            // SAFETY: `payloads` has room for `count` values, `ticks` for `len`.
            check(unsafe {
                sys::sv_event_log_records(
                    self.handle,
                    first,
                    count,
                    payloads.as_mut_ptr(),
                    ticks,
                    len,
                )
            })
        })?;
        // SAFETY: the call succeeded, so it wrote all `count` payloads.
        unsafe { payloads.set_len(count) };
        Ok((payloads, ticks))
    }

    /// As [`EventLog::records`] for `payloads.len()` events, into caller slices.
    pub fn records_into(
        &self,
        first: usize,
        payloads: &mut [u64],
        ticks: &mut [f64],
    ) -> Result<()> {
        // SAFETY: `payloads` has room for its length of events, `ticks` for its length.
        check(unsafe {
            sys::sv_event_log_records(
                self.handle,
                first,
                payloads.len(),
                payloads.as_mut_ptr(),
                ticks.as_mut_ptr(),
                ticks.len(),
            )
        })
    }

    /// The first event whose tick at `tier` is > 0.
    pub fn first_event(&self, tier: usize) -> Result<Option<usize>> {
        let (mut index, mut found) = (0usize, 0u8);
        // SAFETY: valid pointers.
        check(unsafe { sys::sv_event_log_first_event(self.handle, tier, &mut index, &mut found) })?;
        Ok(if found != 0 { Some(index) } else { None })
    }

    /// The event after `event` in the chain of `tier`.
    pub fn next_event(&self, event: usize, tier: usize) -> Result<Option<usize>> {
        let (mut index, mut found) = (0usize, 0u8);
        // SAFETY: valid pointers.
        check(unsafe {
            sys::sv_event_log_next_event(self.handle, event, tier, &mut index, &mut found)
        })?;
        Ok(if found != 0 { Some(index) } else { None })
    }

    /// One tier's chain with payloads and ticks (the size is learnt first, then the entries are
    /// copied in a second call of `sv_event_log_compact_summary`).
    pub fn summary(&self, tier: usize) -> Result<Summary> {
        let mut count = 0usize;
        // SAFETY: capacity 0 with null arrays asks for the count only.
        let status = unsafe {
            sys::sv_event_log_compact_summary(
                self.handle,
                tier,
                ptr::null_mut(),
                ptr::null_mut(),
                ptr::null_mut(),
                0,
                &mut count,
            )
        };
        if status != sys::SV_STATUS_OK && status != sys::SV_STATUS_BUFFER_TOO_SMALL {
            check(status)?;
        }
        let mut summary =
            Summary { indices: vec![0; count], payloads: vec![0; count], ticks: vec![0.0; count] };
        // SAFETY: the three arrays hold `count` entries each.
        check(unsafe {
            sys::sv_event_log_compact_summary(
                self.handle,
                tier,
                summary.indices.as_mut_ptr(),
                summary.payloads.as_mut_ptr(),
                summary.ticks.as_mut_ptr(),
                count,
                &mut count,
            )
        })?;
        Ok(summary)
    }

    /// An independent copy of every event and chain.
    pub fn try_clone(&self) -> Result<EventLog> {
        let mut handle = ptr::null_mut();
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_event_log_clone(self.handle, &mut handle) })?;
        Ok(EventLog { handle, tiers: self.tiers })
    }

    /// The log as the library's snapshot bytes.
    pub fn snapshot(&self) -> Result<Vec<u8>> {
        // SAFETY: the closure passes a buffer of `len` bytes (or null with 0).
        read_snapshot(|out, len, size| unsafe {
            sys::sv_event_log_snapshot(self.handle, out, len, size)
        })
    }

    /// A log restored from snapshot bytes.
    pub fn restore(bytes: &[u8]) -> Result<EventLog> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library reads `bytes` during the call only.
        check(unsafe { sys::sv_event_log_restore(bytes.as_ptr(), bytes.len(), &mut handle) })?;
        EventLog::from_handle(handle)
    }
}

impl Drop for EventLog {
    fn drop(&mut self) {
        // SAFETY: the handle is owned by this value and freed only here.
        unsafe { sys::sv_event_log_free(self.handle) };
    }
}

impl std::fmt::Debug for EventLog {
    fn fmt(&self, formatter: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        formatter.debug_struct("EventLog").field("tiers", &self.tiers).finish_non_exhaustive()
    }
}
