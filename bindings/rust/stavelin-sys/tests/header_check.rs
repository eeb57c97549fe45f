// SPDX-License-Identifier: Apache-2.0
//! Checks the hand-written declarations against `stavelin.h`: writes a C file from
//! `FUNCTION_SIGNATURES` (the same list the `extern "C"` block is made from) that asserts, for
//! every function, that its type in the header is the declared one, plus the sizes and field
//! offsets of the records and the constants' values, and compiles it with `cc -Werror`.
use std::collections::BTreeSet;
use std::fs;
use std::mem::{align_of, size_of};
use std::path::PathBuf;
use std::process::Command;

use stavelin_sys::*;

/// The C type of a Rust type as written in a declaration (`*mut *mut SVLadder` -> `SVLadder**`).
fn c_type(rust: &str) -> String {
    let rust: String = rust.split_whitespace().collect();
    if let Some(pointee) = rust.strip_prefix("*const") {
        return format!("{} const*", c_type(pointee));
    }
    if let Some(pointee) = rust.strip_prefix("*mut") {
        return format!("{}*", c_type(pointee));
    }
    let c = match rust.as_str() {
        "f64" => "double",
        "u8" => "uint8_t",
        "u32" => "uint32_t",
        "u64" => "uint64_t",
        "i32" => "int32_t",
        "usize" => "size_t",
        "c_char" => "char",
        "c_void" => "void",
        "" => "void",
        "SVStatus" | "SVTier" | "SVZoomReport" | "SVLadder" | "SVPromotionCounter"
        | "SVCoverageMeter" | "SVEventLog" | "SVDistanceCallback" => rust.as_str(),
        other => panic!("no C type known for the Rust type `{}`", other),
    };
    c.to_string()
}

fn generated_c_file() -> String {
    let mut c = String::from("#include <stddef.h>\n#include \"stavelin.h\"\n\n");
    c.push_str("#define SV_SAME_TYPE(a, b, what) _Static_assert(__builtin_types_compatible_p(a, b), what)\n\n");
    for function in FUNCTION_SIGNATURES {
        let parameters: Vec<String> = function.parameters.iter().map(|p| c_type(p)).collect();
        let parameters =
            if parameters.is_empty() { "void".to_string() } else { parameters.join(", ") };
        c.push_str(&format!(
            "SV_SAME_TYPE(__typeof__(&{name}), {ret} (*)({parameters}), \"{name}\");\n",
            name = function.name,
            ret = c_type(function.returns),
            parameters = parameters
        ));
    }
    let mut layout = |expression: String, value: usize| {
        c.push_str(&format!("_Static_assert({} == {}, \"{}\");\n", expression, value, expression));
    };
    layout("sizeof(SVStatus)".into(), size_of::<SVStatus>());
    layout("sizeof(SVTier)".into(), size_of::<SVTier>());
    layout("_Alignof(SVTier)".into(), align_of::<SVTier>());
    layout("sizeof(SVZoomReport)".into(), size_of::<SVZoomReport>());
    layout("_Alignof(SVZoomReport)".into(), align_of::<SVZoomReport>());
    let tier = SVTier { epsilon: 0.0, delta: 0.0, p: 0.0, epsilon_ref: 0.0 };
    let base = &tier as *const SVTier as usize;
    for (field, address) in [
        ("epsilon", &tier.epsilon as *const f64 as usize),
        ("delta", &tier.delta as *const f64 as usize),
        ("p", &tier.p as *const f64 as usize),
        ("epsilon_ref", &tier.epsilon_ref as *const f64 as usize),
    ] {
        layout(format!("offsetof(SVTier, {})", field), address - base);
    }
    let report = SVZoomReport::default();
    let base = &report as *const SVZoomReport as usize;
    for (field, address) in [
        ("tiers_examined", &report.tiers_examined as *const usize as usize),
        ("stop_tier", &report.stop_tier as *const usize as usize),
        ("has_stop_tier", &report.has_stop_tier as *const u8 as usize),
        ("stopped_early", &report.stopped_early as *const u8 as usize),
    ] {
        layout(format!("offsetof(SVZoomReport, {})", field), address - base);
    }
    for (name, value) in [
        ("STAVELIN_VERSION_MAJOR", STAVELIN_VERSION_MAJOR as usize),
        ("STAVELIN_VERSION_MINOR", STAVELIN_VERSION_MINOR as usize),
        ("STAVELIN_VERSION_PATCH", STAVELIN_VERSION_PATCH as usize),
        ("SV_STATUS_OK", SV_STATUS_OK as usize),
        ("SV_STATUS_NULL_POINTER", SV_STATUS_NULL_POINTER as usize),
        ("SV_STATUS_INVALID_ARGUMENT", SV_STATUS_INVALID_ARGUMENT as usize),
        ("SV_STATUS_BUFFER_TOO_SMALL", SV_STATUS_BUFFER_TOO_SMALL as usize),
        ("SV_STATUS_PANIC", SV_STATUS_PANIC as usize),
        ("SV_METRIC_EUCLIDEAN", SV_METRIC_EUCLIDEAN as usize),
        ("SV_METRIC_ABSOLUTE", SV_METRIC_ABSOLUTE as usize),
        ("SV_NORMALIZATION_IDENTITY", SV_NORMALIZATION_IDENTITY as usize),
        ("SV_NORMALIZATION_MAX_ABS", SV_NORMALIZATION_MAX_ABS as usize),
        ("SV_NORMALIZATION_TANH", SV_NORMALIZATION_TANH as usize),
    ] {
        layout(format!("(size_t){}", name), value);
    }
    c
}

fn header_path() -> PathBuf {
    PathBuf::from(env!("STAVELIN_INCLUDE_DIR")).join("stavelin.h")
}

#[test]
fn declarations_match_the_header() {
    let directory = PathBuf::from(env!("CARGO_TARGET_TMPDIR"));
    let source = directory.join("stavelin_sys_header_check.c");
    fs::write(&source, generated_c_file()).unwrap();
    let compiler = std::env::var("CC").unwrap_or_else(|_| "cc".to_string());
    let output = Command::new(&compiler)
        .args(["-std=gnu11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I"])
        .arg(env!("STAVELIN_INCLUDE_DIR"))
        .arg(&source)
        .output()
        .unwrap_or_else(|error| panic!("cannot run {}: {}", compiler, error));
    assert!(
        output.status.success(),
        "{} rejected {}:\n{}",
        compiler,
        source.display(),
        String::from_utf8_lossy(&output.stderr)
    );
}

#[test]
fn every_function_of_the_header_is_declared() {
    let header = fs::read_to_string(header_path()).unwrap();
    let mut in_header = BTreeSet::new();
    // Each prototype starts a line with `SV_API `; its name is the first `sv_` word after it.
    for declaration in header.split("\nSV_API ").skip(1) {
        let start = declaration.find("sv_").expect("an sv_ name after SV_API");
        let name: String = declaration[start..]
            .chars()
            .take_while(|c| c.is_ascii_alphanumeric() || *c == '_')
            .collect();
        in_header.insert(name);
    }
    let declared: BTreeSet<String> =
        FUNCTION_SIGNATURES.iter().map(|f| f.name.to_string()).collect();
    assert_eq!(declared.len(), FUNCTION_SIGNATURES.len(), "a function is declared twice");
    let missing: Vec<_> = in_header.difference(&declared).collect();
    let extra: Vec<_> = declared.difference(&in_header).collect();
    assert!(missing.is_empty(), "in stavelin.h but not declared: {:?}", missing);
    assert!(extra.is_empty(), "declared but not in stavelin.h: {:?}", extra);
}

#[test]
fn a_wrong_declaration_is_caught() {
    // The check itself must be able to fail: the same assertion with one parameter's constness
    // dropped is rejected by the compiler.
    let directory = PathBuf::from(env!("CARGO_TARGET_TMPDIR"));
    let source = directory.join("stavelin_sys_header_check_wrong.c");
    fs::write(
        &source,
        "#include \"stavelin.h\"\n_Static_assert(__builtin_types_compatible_p(__typeof__(&sv_ladder_len), \
         SVStatus (*)(SVLadder*, size_t*)), \"sv_ladder_len\");\n",
    )
    .unwrap();
    let compiler = std::env::var("CC").unwrap_or_else(|_| "cc".to_string());
    let status = Command::new(&compiler)
        .args(["-std=gnu11", "-Werror", "-fsyntax-only", "-I"])
        .arg(env!("STAVELIN_INCLUDE_DIR"))
        .arg(&source)
        .stderr(std::process::Stdio::null())
        .status()
        .unwrap();
    assert!(!status.success());
}

#[test]
fn the_library_links_and_answers() {
    // One call through the declarations: the texts of the statuses.
    let text = |status| unsafe {
        std::ffi::CStr::from_ptr(sv_error_message(status)).to_str().unwrap().to_string()
    };
    assert_eq!(text(SV_STATUS_OK), "ok");
    assert_eq!(text(SV_STATUS_NULL_POINTER), "null pointer");
    assert_eq!(text(SV_STATUS_INVALID_ARGUMENT), "invalid argument");
    assert_eq!(text(SV_STATUS_BUFFER_TOO_SMALL), "buffer too small");
    assert_eq!(text(SV_STATUS_PANIC), "panic");
    assert_eq!(text(7), "unknown status");
}
