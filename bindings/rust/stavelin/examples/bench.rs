// SPDX-License-Identifier: Apache-2.0
//! Times the crate's array calls over 10^6 values against the bare C batch call each one makes
//! (through stavelin-sys, into a buffer allocated once), in interleaved repetitions; prints the
//! medians. Run with `cargo run --release --example bench`.
use std::time::Instant;

use stavelin::{CoverageMeter, EventLog, Ladder, Metric};
use stavelin_sys as sys;

const N: usize = 1_000_000;

extern "C" {
    fn malloc(size: usize) -> *mut std::os::raw::c_void;
    fn free(pointer: *mut std::os::raw::c_void);
}

/// The bare C call into a buffer the caller mallocs for it and frees afterwards: what a C
/// program pays for a new result array, the peer of the forms that return a new Vec.
unsafe fn fresh_c_buffer(values: usize, call: &mut dyn FnMut(*mut f64)) {
    let buffer = malloc(values * 8) as *mut f64;
    assert!(!buffer.is_null());
    call(buffer);
    free(buffer as *mut std::os::raw::c_void);
}
const REPETITIONS: usize = 15;

/// A reproducible spread of distances over the ladder's scales (xorshift, log-uniform).
fn distances(n: usize) -> Vec<f64> {
    let mut state = 0x9e3779b97f4a7c15u64;
    (0..n)
        .map(|_| {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            let unit = (state >> 11) as f64 / (1u64 << 53) as f64;
            10f64.powf(unit * 6.0 - 2.0)
        })
        .collect()
}

fn median(mut values: Vec<f64>) -> f64 {
    values.sort_by(|a, b| a.partial_cmp(b).unwrap());
    values[values.len() / 2]
}

fn time(f: &mut dyn FnMut()) -> f64 {
    let start = Instant::now();
    f();
    start.elapsed().as_secs_f64() * 1e3
}

/// Runs each case once per repetition, in turn, and prints each median with its ratio to the
/// first case (the bare C call).
fn compare(title: &str, cases: &mut [(&str, &mut dyn FnMut())]) {
    let mut times = vec![Vec::new(); cases.len()];
    for _ in 0..REPETITIONS {
        for (i, (_, f)) in cases.iter_mut().enumerate() {
            times[i].push(time(*f));
        }
    }
    let medians: Vec<f64> = times.into_iter().map(median).collect();
    for (i, (name, _)) in cases.iter().enumerate() {
        println!(
            "| {} | {} | {:.2} ms | {:.2}x |",
            title,
            name,
            medians[i],
            medians[i] / medians[0]
        );
    }
}

fn main() {
    let ladder = Ladder::geometric(8, 0.01, 0.02, 4.0, 1.5, 1.0).unwrap();
    let tiers = ladder.len();
    let tier = ladder.tiers()[3];
    let sys_tier = sys::SVTier {
        epsilon: tier.epsilon,
        delta: tier.delta,
        p: tier.p,
        epsilon_ref: tier.epsilon_ref,
    };
    let input = distances(N);
    // A raw handle for the bare calls: the same tiers.
    let mut raw = std::ptr::null_mut();
    unsafe {
        assert_eq!(
            sys::sv_ladder_new(ladder.tiers().as_ptr() as *const sys::SVTier, tiers, &mut raw),
            0
        )
    };
    println!("| call | form | median | vs bare C |");
    println!("|---|---|---:|---:|");

    let mut bare_out = vec![0.0; N * tiers];
    let mut out = vec![0.0; N * tiers];
    compare(
        "ladder distances, 8 tiers",
        &mut [
            ("bare sv_ladder_distance_batch", &mut || unsafe {
                assert_eq!(
                    sys::sv_ladder_distance_batch(
                        raw,
                        input.as_ptr(),
                        N,
                        bare_out.as_mut_ptr(),
                        bare_out.len()
                    ),
                    0
                );
            }),
            ("Ladder::distances_into", &mut || ladder.distances_into(&input, &mut out).unwrap()),
            ("bare sv_ladder_distance_batch, new malloc", &mut || unsafe {
                fresh_c_buffer(N * tiers, &mut |buffer| {
                    assert_eq!(
                        sys::sv_ladder_distance_batch(raw, input.as_ptr(), N, buffer, N * tiers),
                        0
                    );
                });
            }),
            ("Ladder::distances (new Vec)", &mut || {
                drop(ladder.distances(&input).unwrap());
            }),
        ],
    );
    assert_eq!(bare_out, out);

    let mut bare_ticks = vec![0.0; N];
    let mut ticks = vec![0.0; N];
    compare(
        "tick distances, one tier",
        &mut [
            ("bare sv_tick_distance_batch", &mut || unsafe {
                assert_eq!(
                    sys::sv_tick_distance_batch(
                        sys_tier,
                        input.as_ptr(),
                        N,
                        bare_ticks.as_mut_ptr(),
                        N
                    ),
                    0
                );
            }),
            ("Tier::tick_distances_into", &mut || {
                tier.tick_distances_into(&input, &mut ticks).unwrap()
            }),
            ("bare sv_tick_distance_batch, new malloc", &mut || unsafe {
                fresh_c_buffer(N, &mut |buffer| {
                    assert_eq!(
                        sys::sv_tick_distance_batch(sys_tier, input.as_ptr(), N, buffer, N),
                        0
                    );
                });
            }),
            ("Tier::tick_distances (new Vec)", &mut || {
                drop(tier.tick_distances(&input).unwrap());
            }),
        ],
    );
    assert_eq!(bare_ticks, ticks);

    let steps = N - 1;
    let mut bare_steps = vec![0.0; steps * tiers];
    let mut out_steps = vec![0.0; steps * tiers];
    compare(
        "steps of 10^6 1-d states",
        &mut [
            ("bare sv_ladder_steps", &mut || unsafe {
                assert_eq!(
                    sys::sv_ladder_steps(
                        1,
                        input.as_ptr(),
                        N,
                        1,
                        raw,
                        bare_steps.as_mut_ptr(),
                        bare_steps.len()
                    ),
                    0
                );
            }),
            ("Ladder::steps_into", &mut || {
                ladder.steps_into(Metric::Absolute, &input, 1, &mut out_steps).unwrap()
            }),
            ("bare sv_ladder_steps, new malloc", &mut || unsafe {
                fresh_c_buffer(steps * tiers, &mut |buffer| {
                    assert_eq!(
                        sys::sv_ladder_steps(1, input.as_ptr(), N, 1, raw, buffer, steps * tiers),
                        0
                    );
                });
            }),
            ("Ladder::steps (new Vec)", &mut || {
                drop(ladder.steps(Metric::Absolute, &input, 1).unwrap());
            }),
        ],
    );

    // Handles change state, so each repetition starts from a fresh one, made outside the timing.
    let payloads: Vec<u64> = (0..N as u64).collect();
    let mut log_times = [Vec::new(), Vec::new()];
    let mut meter_times = [Vec::new(), Vec::new()];
    let walk: Vec<f64> = input.iter().take(200_000).map(|d| d.ln()).collect();
    for _ in 0..5 {
        let bare = unsafe { sys::sv_event_log_new(tiers) };
        let mut first = 0usize;
        log_times[0].push(time(&mut || unsafe {
            assert_eq!(
                sys::sv_event_log_append_batch(
                    bare,
                    payloads.as_ptr(),
                    bare_out.as_ptr(),
                    N,
                    tiers,
                    &mut first
                ),
                0
            );
        }));
        unsafe { sys::sv_event_log_free(bare) };
        let mut log = EventLog::new(tiers).unwrap();
        log_times[1].push(time(&mut || {
            log.append_many(&payloads, &out).unwrap();
        }));

        let epsilons = [0.5, 1.0, 2.0];
        let mut bare_meter = std::ptr::null_mut();
        unsafe { sys::sv_coverage_meter_new(epsilons.as_ptr(), 3, 1, 1, &mut bare_meter) };
        let mut admitted = vec![0u8; walk.len() * 3];
        meter_times[0].push(time(&mut || unsafe {
            assert_eq!(
                sys::sv_coverage_meter_observe_batch(
                    bare_meter,
                    walk.as_ptr(),
                    walk.len(),
                    1,
                    admitted.as_mut_ptr(),
                    admitted.len()
                ),
                0
            );
        }));
        unsafe { sys::sv_coverage_meter_free(bare_meter) };
        let mut meter = CoverageMeter::new(&epsilons, 1, Metric::Absolute).unwrap();
        meter_times[1].push(time(&mut || {
            drop(meter.observe_many(&walk, 1).unwrap());
        }));
    }
    let [c, r] = log_times;
    let (c, r) = (median(c), median(r));
    println!(
        "| append 10^6 events, 8 tiers | bare sv_event_log_append_batch | {:.2} ms | 1.00x |",
        c
    );
    println!(
        "| append 10^6 events, 8 tiers | EventLog::append_many | {:.2} ms | {:.2}x |",
        r,
        r / c
    );
    let [c, r] = meter_times;
    let (c, r) = (median(c), median(r));
    println!("| observe 2x10^5 1-d states, 3 tiers | bare sv_coverage_meter_observe_batch | {:.2} ms | 1.00x |", c);
    println!("| observe 2x10^5 1-d states, 3 tiers | CoverageMeter::observe_many (new Vec) | {:.2} ms | {:.2}x |", r, r / c);
    unsafe { sys::sv_ladder_free(raw) };
}
