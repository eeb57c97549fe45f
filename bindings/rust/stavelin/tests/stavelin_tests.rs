// SPDX-License-Identifier: Apache-2.0
//! The crate against the values the C example prints, the worked examples of the README, the
//! library's error texts, the snapshot files written by the C library, and Rust's ownership
//! rules (drop order, threads).
use std::fmt::Write;
use std::fs;
use std::path::PathBuf;
use std::sync::Arc;

use stavelin::{CoverageMeter, ErrorKind, EventLog, Ladder, Metric, PromotionCounter, Tier};

fn repository() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("../../..")
}

fn golden_snapshot(name: &str) -> Vec<u8> {
    fs::read(repository().join("tests/golden").join(name)).unwrap()
}

fn values(values: &[f64]) -> String {
    values.iter().map(|v| format!(" {}", v)).collect()
}

/// examples/c/example.c, line for line, through the crate.
#[test]
fn prints_what_the_c_example_prints() {
    let mut out = String::new();
    let ladder = Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap();
    writeln!(out, "ladder of 3 tiers:").unwrap();
    for (i, tier) in ladder.tiers().iter().enumerate() {
        writeln!(out, "  tier {}: epsilon {}, delta {}", i, tier.epsilon, tier.delta).unwrap();
    }
    let distances = [0.5, 50.0, 250.0, 1000.5];
    for &distance in &distances {
        writeln!(out, "distance {} ->{}", distance, values(&ladder.distance(distance).unwrap()))
            .unwrap();
    }
    let error = ladder.distance(-1.0).unwrap_err();
    assert_eq!(error.kind(), ErrorKind::InvalidArgument);
    writeln!(out, "distance -1 failed: {}", error).unwrap();
    let pair = ladder.pair(Metric::Euclidean, &[0.0, 0.0], &[30.0, 40.0]).unwrap();
    writeln!(out, "states (0, 0) and (30, 40) ->{}", values(&pair)).unwrap();

    let mut meter = CoverageMeter::new(&[1.0, 3.0], 1, Metric::Absolute).unwrap();
    let yes = |flag: bool| if flag { "yes" } else { "no" };
    for &state in &[0.0, 2.0, 1.0, 2.5] {
        let admitted = meter.observe(&[state]).unwrap();
        writeln!(
            out,
            "state {} new at radius 1: {}, at radius 3: {}",
            state,
            yes(admitted[0]),
            yes(admitted[1])
        )
        .unwrap();
    }
    let counts = meter.counts().unwrap();
    writeln!(
        out,
        "representatives: {} at radius 1, {} at radius 3, {} states kept",
        counts[0],
        counts[1],
        meter.unique_representatives().unwrap()
    )
    .unwrap();

    let mut log = EventLog::new(3).unwrap();
    for (i, &distance) in distances.iter().enumerate() {
        log.append(100 + i as u64, &ladder.distance(distance).unwrap()).unwrap();
    }
    write!(out, "events at tier 1:").unwrap();
    let mut event = log.first_event(1).unwrap();
    while let Some(index) = event {
        let (payload, ticks) = log.record(index).unwrap();
        write!(out, " #{} (payload {}, tick {})", index, payload, ticks[1]).unwrap();
        event = log.next_event(index, 1).unwrap();
    }
    writeln!(out).unwrap();

    let expected = fs::read_to_string(repository().join("examples/c/expected_output.txt")).unwrap();
    assert_eq!(out, expected);
}

/// The README's first table: the distances of examples/data/distances.csv over its ladder, as
/// single calls and as one batch call.
#[test]
fn readme_tick_table() {
    let tiers = [
        Tier::new(1.0, 10.0, 1.0, 1.0).unwrap(),
        Tier::new(10.0, 100.0, 1.0, 1.0).unwrap(),
        Tier::new(100.0, 1000.0, 1.0, 1.0).unwrap(),
    ];
    let ladder = Ladder::new(&tiers).unwrap();
    let distances = [0.5, 1.0, 5.0, 50.0, 250.0, 1000.0, 1000.5];
    let expected: [[f64; 3]; 7] = [
        [0.0, 0.0, 0.0],
        [1.0, 0.0, 0.0],
        [1.0, 0.0, 0.0],
        [5.0, 10.0, 0.0],
        [25.0, 30.0, 100.0],
        [100.0, 100.0, 100.0],
        [101.0, 110.0, 200.0],
    ];
    let batch = ladder.distances(&distances).unwrap();
    for (row, (&distance, want)) in distances.iter().zip(expected.iter()).enumerate() {
        assert_eq!(ladder.distance(distance).unwrap(), want.to_vec(), "distance {}", distance);
        assert_eq!(stavelin::ladder_distance(&tiers, distance).unwrap(), want.to_vec());
        assert_eq!(&batch[row * 3..row * 3 + 3], &want[..]);
        for (t, tier) in tiers.iter().enumerate() {
            assert_eq!(tier.tick_distance(distance).unwrap(), want[t]);
        }
    }
    let column: Vec<f64> = expected.iter().map(|row| row[1]).collect();
    assert_eq!(tiers[1].tick_distances(&distances).unwrap(), column);
    let mut into = vec![-7.0; distances.len() + 1];
    tiers[1].tick_distances_into(&distances, &mut into).unwrap();
    assert_eq!(&into[..distances.len()], &column[..]);
    assert_eq!(into[distances.len()], -7.0, "past the result nothing is written");
    assert_eq!(stavelin::tick_distance_raw(250.0, 10.0, 100.0, 1.0, 1.0), 30.0);
}

#[test]
fn pairs_steps_and_other_distances() {
    let ladder = Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap();
    let a = [0.0, 0.0, 1.0, 1.0];
    let b = [30.0, 40.0, 1.0, 1.5];
    assert_eq!(
        ladder.pairs(Metric::Euclidean, &a, &b, 2).unwrap(),
        vec![5.0, 10.0, 0.0, 0.0, 0.0, 0.0]
    );
    // Steps of the walk (0,0) -> (30,40) -> (30,40): 50, then 0.
    let states = [0.0, 0.0, 30.0, 40.0, 30.0, 40.0];
    assert_eq!(
        ladder.steps(Metric::Euclidean, &states, 2).unwrap(),
        vec![5.0, 10.0, 0.0, 0.0, 0.0, 0.0]
    );
    assert_eq!(ladder.steps(Metric::Euclidean, &states[..2], 2).unwrap(), Vec::<f64>::new());
    let tier = ladder.tiers()[0];
    assert_eq!(tier.tick_pair(Metric::Euclidean, &[0.0, 0.0], &[3.0, 4.0]).unwrap(), 1.0);
    assert_eq!(stavelin::euclidean_distance(&[0.0, 0.0], &[3.0, 4.0]).unwrap(), 5.0);
    assert_eq!(stavelin::absolute_distance(&[2.0], &[-1.0]).unwrap(), 3.0);
    assert_eq!(stavelin::carry_rules(&[0.5, 2.5, 10.0]).unwrap(), vec![1, 3, 10]);
    assert_eq!(
        stavelin::normalize_ticks(&[1.0, -4.0, 2.0], stavelin::Normalization::MaxAbs).unwrap(),
        vec![0.25, -1.0, 0.5]
    );
    // Far from a stair's edge the smooth form is the hard count; on an edge it is half way.
    let smooth = tier.smooth_tick_distance(255.0, 50.0).unwrap();
    assert!((smooth - 26.0).abs() < 1e-6, "{}", smooth);
    let edge = tier.smooth_tick_distance(250.0, 50.0).unwrap();
    assert!((edge - 25.5).abs() < 1e-6, "{}", edge);
    let mut weights = vec![0.5, 0.5];
    stavelin::simple_weight_update(&mut weights, &[0.0, 0.0], 1.0, 0.0).unwrap();
    assert_eq!(weights, vec![0.5, 0.5]);
    assert_eq!(stavelin::progress_efficiency(3, 1.0, 4.0).unwrap(), 0.5);
    assert_eq!(stavelin::classify_regime(0, 1.0), 2);
    // The loaded library is the one whose header the declarations were checked against.
    let header = format!(
        "{}.{}.{}",
        stavelin_sys::STAVELIN_VERSION_MAJOR,
        stavelin_sys::STAVELIN_VERSION_MINOR,
        stavelin_sys::STAVELIN_VERSION_PATCH
    );
    assert_eq!(stavelin::version(), header);
}

/// One call of each kind of failure, with the library's status and text.
#[test]
fn errors_carry_status_and_text() {
    let ladder = Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap();
    let cases: Vec<(stavelin::Error, i32, &str)> = vec![
        (
            Tier::new(2.0, 2.0, 0.0, 1.0).unwrap_err(),
            2,
            "invalid tier at index 0: epsilon must be < delta",
        ),
        (Ladder::new(&[]).unwrap_err(), 2, "ladder must contain at least one tier"),
        (
            ladder.distances(&[1.0, 2.0, f64::INFINITY]).unwrap_err(),
            2,
            "invalid argument: distance at index 2 must be finite and >= 0",
        ),
        (
            ladder.distances_into(&[1.0, 2.0], &mut [0.0; 5]).unwrap_err(),
            3,
            "output buffer too small: need 6, got 5",
        ),
        (
            PromotionCounter::new(&[1, 0]).unwrap_err(),
            2,
            "invalid argument: promotion quotas must be > 0",
        ),
        (
            CoverageMeter::new(&[1.0], 2, Metric::Absolute).unwrap_err(),
            2,
            "absolute metric requires dimension 1",
        ),
        (
            CoverageMeter::restore(&[1, 2, 3, 4]).unwrap_err(),
            2,
            "invalid argument: invalid snapshot: truncated",
        ),
        (
            EventLog::new(3).unwrap().records(0, 1).unwrap_err(),
            2,
            "invalid argument: event log index at index 0 is out of bounds",
        ),
    ];
    for (error, status, text) in cases {
        assert_eq!((error.status(), error.message()), (status, text));
        assert_eq!(error.to_string(), text);
    }
    // A null pointer cannot reach the library through the safe crate; through the raw
    // declarations it is status 1 with the text "null pointer".
    let mut count = 0usize;
    let status = unsafe { stavelin_sys::sv_ladder_len(std::ptr::null(), &mut count) };
    assert_eq!(status, 1);
    assert_eq!(stavelin::status_text(status), "null pointer");
    assert_eq!(stavelin::status_text(255), "panic");
}

/// A meter snapshot written by the C library (tests/golden) restores in Rust and continues as
/// the C test of that file says; the same history built here writes the same bytes.
#[test]
fn restores_the_c_meter_snapshot() {
    let bytes = golden_snapshot("coverage_meter_euclidean_v1.snap");
    let mut restored = CoverageMeter::restore(&bytes).unwrap();
    assert_eq!(restored.counts().unwrap(), vec![3, 1]);
    assert_eq!(restored.unique_representatives().unwrap(), 3);

    let mut fresh = CoverageMeter::new(&[1.0, 3.0], 2, Metric::Euclidean).unwrap();
    fresh.observe_many(&[0.0, 0.0, 2.0, 0.0, 1.0, 0.0, f64::NAN, 0.0], 2).unwrap();
    assert_eq!(fresh.snapshot().unwrap(), bytes);

    // The restored meter's stored states and representatives, and a query that changes nothing.
    assert_eq!(restored.state(1).unwrap(), vec![2.0, 0.0]);
    assert_eq!(restored.representatives(0).unwrap(), vec![0, 1, 2]);
    assert_eq!(restored.representatives(1).unwrap(), vec![0]);
    assert_eq!(
        restored.state(3).unwrap_err().message(),
        "invalid argument: coverage state index is out of bounds"
    );
    let next = [1.5, 0.5, 5.0, 0.0];
    assert_eq!(restored.query_many(&next, 2).unwrap(), vec![false, false, true, true]);
    assert_eq!(restored.counts().unwrap(), vec![3, 1]);
    assert_eq!(restored.observe_many(&next, 2).unwrap(), vec![false, false, true, true]);
    assert_eq!(restored.counts().unwrap(), vec![4, 2]);
    fresh.observe(&next[..2]).unwrap();
    fresh.observe(&next[2..]).unwrap();
    assert_eq!(restored.snapshot().unwrap(), fresh.snapshot().unwrap());

    // A callback meter's snapshot is refused by the built-in restore.
    let error =
        CoverageMeter::restore(&golden_snapshot("coverage_meter_callback_v1.snap")).unwrap_err();
    assert_eq!(
        error.message(),
        "invalid argument: invalid snapshot: the meter measures with a callback; restore it with one"
    );
}

#[test]
fn restores_the_c_counter_and_log_snapshots() {
    let mut counter =
        PromotionCounter::restore(&golden_snapshot("promotion_counter_v1.snap")).unwrap();
    assert_eq!(counter.quotas().unwrap(), vec![2, 3, 5]);
    assert_eq!(counter.counters().unwrap(), vec![1, 1, 4]);
    assert_eq!(counter.step(&[]).unwrap(), vec![true, true, true]);

    let bytes = golden_snapshot("event_log_v1.snap");
    let mut log = EventLog::restore(&bytes).unwrap();
    assert_eq!(log.len(), 4);
    assert_eq!(log.summary(0).unwrap().indices, vec![0, 2]);
    assert_eq!(log.summary(1).unwrap(), stavelin::Summary::default());
    let (payloads, ticks) = log.records(0, 4).unwrap();
    assert_eq!(payloads, vec![0, 1, u64::MAX, 7]);
    assert!(ticks[9].is_nan());
    assert_eq!(ticks[10].to_bits(), (-0.0f64).to_bits());
    assert_eq!(ticks[11], f64::INFINITY);
    assert_eq!(log.append(9, &[1.0, 1.0, 1.0]).unwrap(), 4);
    assert_eq!(log.summary(2).unwrap().indices, vec![0, 1, 3, 4]);

    // The same history appended in one batch writes the same bytes.
    let mut fresh = EventLog::new(3).unwrap();
    let first = fresh
        .append_many(
            &[0, 1, u64::MAX, 7],
            &[1.0, 0.0, 2.0, 0.0, 0.0, 3.0, 5.0, 0.0, 0.0, f64::NAN, -0.0, f64::INFINITY],
        )
        .unwrap();
    assert_eq!(first, 0);
    assert_eq!(fresh.snapshot().unwrap(), bytes);
}

/// Copies are independent handles: dropping the original (or the copy) first leaves the other
/// working, and every handle is freed once (the sanitizer and valgrind runs of the C tests cover
/// the library; here a double free would abort the test).
#[test]
fn copies_outlive_their_originals_in_any_drop_order() {
    let ladder = Ladder::geometric(2, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap();
    let ladder_copy = ladder.clone();
    drop(ladder);
    assert_eq!(ladder_copy.distance(50.0).unwrap(), vec![5.0, 10.0]);

    let mut meter = CoverageMeter::new(&[1.0], 1, Metric::Absolute).unwrap();
    meter.observe(&[0.0]).unwrap();
    let mut copy = meter.try_clone().unwrap();
    let snapshot = meter.snapshot().unwrap();
    drop(meter);
    assert_eq!(copy.observe(&[0.5]).unwrap(), vec![false]);
    let restored = CoverageMeter::restore(&snapshot).unwrap();
    drop(copy);
    assert_eq!(restored.counts().unwrap(), vec![1]);

    let mut counter = PromotionCounter::new(&[2]).unwrap();
    let mut counter_copy = counter.try_clone().unwrap();
    counter.step(&[]).unwrap();
    drop(counter);
    assert_eq!(counter_copy.counters().unwrap(), vec![0]);
    assert_eq!(counter_copy.step(&[true]).unwrap(), vec![false]);

    let mut log = EventLog::new(1).unwrap();
    log.append(1, &[1.0]).unwrap();
    let log_copy = log.try_clone().unwrap();
    log.append(2, &[1.0]).unwrap();
    drop(log);
    assert_eq!(log_copy.len(), 1);

    // Handles held in a Vec drop in order, after their users are gone.
    let many: Vec<Ladder> =
        (1..5).map(|n| Ladder::geometric(n, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap()).collect();
    assert_eq!(many.iter().map(Ladder::len).collect::<Vec<_>>(), vec![1, 2, 3, 4]);
}

#[test]
fn ladders_are_shared_and_meters_move_between_threads() {
    let ladder = Arc::new(Ladder::geometric(3, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap());
    let threads: Vec<_> = (0..4)
        .map(|i| {
            let ladder = Arc::clone(&ladder);
            std::thread::spawn(move || {
                let error = ladder.distance(-(i as f64) - 1.0).unwrap_err();
                // Each thread reads its own last error.
                assert_eq!(error.message(), "invalid argument: distance must be finite and >= 0");
                ladder.distance(250.0).unwrap()
            })
        })
        .collect();
    for thread in threads {
        assert_eq!(thread.join().unwrap(), vec![25.0, 30.0, 100.0]);
    }
    let mut meter = CoverageMeter::new(&[1.0], 1, Metric::Absolute).unwrap();
    meter.observe(&[0.0]).unwrap();
    let meter = std::thread::spawn(move || {
        meter.observe(&[5.0]).unwrap();
        meter
    })
    .join()
    .unwrap();
    assert_eq!(meter.counts().unwrap(), vec![2]);
}

#[test]
fn consensus_and_adaptive() {
    let mean = stavelin::weighted_consensus(&[1.0, 2.0, 3.0, 4.0], &[1.0, 3.0]).unwrap();
    assert_eq!(mean, vec![2.5, 3.5]);
    let error = stavelin::weighted_consensus(&[1.0, 2.0], &[0.0]).unwrap_err();
    assert_eq!(error.kind(), ErrorKind::InvalidArgument);
    let tiers = stavelin::geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0).unwrap();
    let (ticks, report) = stavelin::adaptive_ladder_distance(&tiers, 5000.0).unwrap();
    assert_eq!(ticks, vec![500.0, 500.0, 500.0]);
    assert_eq!(report.stop_tier, None);
}

/// The callback meter snapshot written by the C library restores with a Rust closure and
/// continues as the C test of that file says, with the same calls of the distance.
#[test]
fn restores_the_c_callback_meter_snapshot_with_a_closure() {
    use std::sync::atomic::{AtomicUsize, Ordering};
    let calls = Arc::new(AtomicUsize::new(0));
    let counted = Arc::clone(&calls);
    let absolute = move |a: &[f64], b: &[f64]| {
        counted.fetch_add(1, Ordering::SeqCst);
        (a[0] - b[0]).abs()
    };
    let bytes = golden_snapshot("coverage_meter_callback_v1.snap");
    let mut restored = CoverageMeter::restore_with_distance(&bytes, absolute.clone()).unwrap();
    assert_eq!(restored.counts().unwrap(), vec![2]);
    assert_eq!(restored.unique_representatives().unwrap(), 2);
    // 3.5 is covered by the newest representative, 3, after one call; 10 measures both.
    assert_eq!(restored.observe(&[3.5]).unwrap(), vec![false]);
    assert_eq!(calls.load(Ordering::SeqCst), 1);
    assert_eq!(restored.observe_many(&[10.0], 1).unwrap(), vec![true]);
    assert_eq!(calls.load(Ordering::SeqCst), 3);

    // The same history measured by the closure from the start writes the same bytes.
    let mut fresh = CoverageMeter::with_distance(&[1.0], 1, absolute).unwrap();
    fresh.observe_many(&[0.0, 0.5, 3.0], 1).unwrap();
    assert_eq!(fresh.snapshot().unwrap(), bytes);
    // A closure's meter is copied through its snapshot, never by sharing the closure.
    assert_eq!(fresh.try_clone().unwrap_err().status(), 2);
    let built_in = golden_snapshot("coverage_meter_euclidean_v1.snap");
    let error =
        CoverageMeter::restore_with_distance(&built_in, |_: &[f64], _: &[f64]| 0.0).unwrap_err();
    assert_eq!(
        error.message(),
        "invalid argument: invalid snapshot: the meter uses a built-in metric"
    );
}

/// A panic in the closure never unwinds through the library: it is resumed after the call.
#[test]
fn a_panicking_distance_is_resumed_after_the_call() {
    let mut meter = CoverageMeter::with_distance(&[1.0], 1, |a: &[f64], b: &[f64]| {
        if b[0] > 100.0 {
            panic!("too far");
        }
        (a[0] - b[0]).abs()
    })
    .unwrap();
    meter.observe(&[0.0]).unwrap();
    let panic = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
        meter.observe_many(&[5.0, 500.0], 1).unwrap();
    }))
    .unwrap_err();
    assert_eq!(panic.downcast_ref::<&str>(), Some(&"too far"));
    // The meter is still usable afterwards.
    assert_eq!(meter.observe(&[50.0]).unwrap(), vec![true]);
}
