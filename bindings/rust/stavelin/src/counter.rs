// SPDX-License-Identifier: Apache-2.0
//! The promotion counter: per-tier counters with quotas that carry into the next tier.
use std::ptr;

use stavelin_sys as sys;

use crate::{check, read_snapshot, shape_error, Result};

/// Per-tier counters with quotas: every step adds one to each tier without an event; a tier at
/// its quota resets, is reported as promoted and carries one into the next tier.
///
/// ```
/// let mut counter = stavelin::PromotionCounter::new(&[2, 10])?;
/// assert_eq!(counter.step(&[])?, vec![false, false]);
/// assert_eq!(counter.step(&[])?, vec![true, false]);
/// assert_eq!(counter.counters()?, vec![0, 3]);
/// // Many steps in one call: row r holds step r's flags.
/// assert_eq!(counter.step_many(&[], 2)?, vec![false, false, true, false]);
/// # Ok::<(), stavelin::Error>(())
/// ```
pub struct PromotionCounter {
    handle: *mut sys::SVPromotionCounter,
    tiers: usize,
}

// SAFETY: the library lets a counter be used from any thread as long as calls do not overlap;
// `&mut self` on every change and no Sync keep them apart.
unsafe impl Send for PromotionCounter {}

impl PromotionCounter {
    fn from_handle(handle: *mut sys::SVPromotionCounter) -> Result<PromotionCounter> {
        let mut counter = PromotionCounter { handle, tiers: 0 };
        let mut count = 0usize;
        // SAFETY: a valid handle; capacity 0 asks for the count only.
        let status = unsafe {
            sys::sv_promotion_counter_quotas(counter.handle, ptr::null_mut(), 0, &mut count)
        };
        if status != sys::SV_STATUS_OK && status != sys::SV_STATUS_BUFFER_TOO_SMALL {
            check(status)?;
        }
        counter.tiers = count;
        Ok(counter)
    }

    /// A counter with the given quotas (each > 0), all counters 0.
    pub fn new(quotas: &[u64]) -> Result<PromotionCounter> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library copies the quotas.
        check(unsafe {
            sys::sv_promotion_counter_new(quotas.as_ptr(), quotas.len(), &mut handle)
        })?;
        PromotionCounter::from_handle(handle)
    }

    /// A counter whose quotas are the carry rules of `epsilons`.
    pub fn from_epsilons(epsilons: &[f64]) -> Result<PromotionCounter> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library reads the epsilons during the call only.
        check(unsafe {
            sys::sv_promotion_counter_from_epsilons(epsilons.as_ptr(), epsilons.len(), &mut handle)
        })?;
        PromotionCounter::from_handle(handle)
    }

    /// The number of tiers.
    pub fn tier_count(&self) -> usize {
        self.tiers
    }

    /// One step; `events` is empty (no events) or holds one flag per tier. Returns each tier's
    /// promoted flag.
    pub fn step(&mut self, events: &[bool]) -> Result<Vec<bool>> {
        let mut promoted = vec![false; self.tiers];
        let mut count = 0usize;
        // An empty slice's pointer is not null, and only a null one means "no events".
        let flags = if events.is_empty() { ptr::null() } else { events.as_ptr() as *const u8 };
        // SAFETY: bool is one byte holding 0 or 1, the library's boolean; it writes only 1 or 0.
        check(unsafe {
            sys::sv_promotion_counter_step(
                self.handle,
                flags,
                events.len(),
                promoted.as_mut_ptr() as *mut u8,
                promoted.len(),
                &mut count,
            )
        })?;
        Ok(promoted)
    }

    /// `steps` steps in one call of `sv_promotion_counter_step_batch`: `events` is empty (no
    /// events in any step) or a row-major steps x tiers matrix of event flags. Returns a steps x
    /// tiers matrix of promoted flags; a failed call leaves the counters as they were.
    pub fn step_many(&mut self, events: &[bool], steps: usize) -> Result<Vec<bool>> {
        let width = if events.is_empty() { 0 } else { self.tiers };
        if events.len() != steps * width {
            return Err(shape_error("events", events.len(), steps * self.tiers));
        }
        let mut promoted = vec![false; steps * self.tiers];
        // SAFETY: as in `step`; `events` holds steps x width flags (null for none).
        check(unsafe {
            sys::sv_promotion_counter_step_batch(
                self.handle,
                if events.is_empty() { ptr::null() } else { events.as_ptr() as *const u8 },
                steps,
                width,
                promoted.as_mut_ptr() as *mut u8,
                promoted.len(),
            )
        })?;
        Ok(promoted)
    }

    /// Sets every counter to 0; the quotas stay.
    pub fn reset(&mut self) -> Result<()> {
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_promotion_counter_reset(self.handle) })
    }

    /// The quotas.
    pub fn quotas(&self) -> Result<Vec<u64>> {
        let mut out = vec![0u64; self.tiers];
        let mut count = 0usize;
        // SAFETY: `out` holds one value per tier.
        check(unsafe {
            sys::sv_promotion_counter_quotas(self.handle, out.as_mut_ptr(), out.len(), &mut count)
        })?;
        Ok(out)
    }

    /// The counters.
    pub fn counters(&self) -> Result<Vec<u64>> {
        let mut out = vec![0u64; self.tiers];
        let mut count = 0usize;
        // SAFETY: `out` holds one value per tier.
        check(unsafe {
            sys::sv_promotion_counter_counters(self.handle, out.as_mut_ptr(), out.len(), &mut count)
        })?;
        Ok(out)
    }

    /// An independent copy that continues exactly as this counter would.
    pub fn try_clone(&self) -> Result<PromotionCounter> {
        let mut handle = ptr::null_mut();
        // SAFETY: a valid handle.
        check(unsafe { sys::sv_promotion_counter_clone(self.handle, &mut handle) })?;
        Ok(PromotionCounter { handle, tiers: self.tiers })
    }

    /// The counter as the library's snapshot bytes.
    pub fn snapshot(&self) -> Result<Vec<u8>> {
        // SAFETY: the closure passes a buffer of `len` bytes (or null with 0).
        read_snapshot(|out, len, size| unsafe {
            sys::sv_promotion_counter_snapshot(self.handle, out, len, size)
        })
    }

    /// A counter restored from snapshot bytes; damaged bytes fail with "invalid snapshot: ...".
    pub fn restore(bytes: &[u8]) -> Result<PromotionCounter> {
        let mut handle = ptr::null_mut();
        // SAFETY: the library reads `bytes` during the call only.
        check(unsafe {
            sys::sv_promotion_counter_restore(bytes.as_ptr(), bytes.len(), &mut handle)
        })?;
        PromotionCounter::from_handle(handle)
    }
}

impl Drop for PromotionCounter {
    fn drop(&mut self) {
        // SAFETY: the handle is owned by this value and freed only here.
        unsafe { sys::sv_promotion_counter_free(self.handle) };
    }
}

impl std::fmt::Debug for PromotionCounter {
    fn fmt(&self, formatter: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        formatter
            .debug_struct("PromotionCounter")
            .field("tiers", &self.tiers)
            .finish_non_exhaustive()
    }
}
