// SPDX-License-Identifier: Apache-2.0
//! Finds the stavelin library: under `$STAVELIN_PREFIX` when it is set, otherwise through the
//! `pkg-config` command (no crates, so the build works offline with the standard library only).
//! The include directory is passed on to the header check in `tests/`.
use std::env;
use std::path::PathBuf;
use std::process::Command;

fn pkg_config(args: &[&str]) -> Option<String> {
    let output = Command::new("pkg-config").args(args).arg("stavelin").output().ok()?;
    if !output.status.success() {
        return None;
    }
    Some(String::from_utf8_lossy(&output.stdout).trim().to_string())
}

fn main() {
    println!("cargo:rerun-if-env-changed=STAVELIN_PREFIX");
    println!("cargo:rerun-if-env-changed=PKG_CONFIG_PATH");
    let (lib_dirs, include_dirs): (Vec<PathBuf>, Vec<PathBuf>) =
        match env::var_os("STAVELIN_PREFIX") {
            Some(prefix) => {
                let prefix = PathBuf::from(prefix);
                // The library directory of the prefix: lib, or the lib64 or multiarch one some
                // platforms install into.
                let lib = ["lib", "lib64", "lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu"]
                    .iter()
                    .map(|dir| prefix.join(dir))
                    .find(|dir| dir.join("libstavelin.so").exists())
                    .unwrap_or_else(|| prefix.join("lib"));
                (vec![lib], vec![prefix.join("include")])
            }
            None => {
                let libs = pkg_config(&["--libs-only-L"]).unwrap_or_else(|| {
                    panic!(
                        "stavelin not found: set STAVELIN_PREFIX to the install prefix, or \
                     PKG_CONFIG_PATH to the directory of stavelin.pc"
                    )
                });
                let cflags = pkg_config(&["--cflags-only-I"]).unwrap_or_default();
                let strip = |flags: &str, flag: &str| -> Vec<PathBuf> {
                    flags
                        .split_whitespace()
                        .filter_map(|word| word.strip_prefix(flag).map(PathBuf::from))
                        .collect()
                };
                (strip(&libs, "-L"), strip(&cflags, "-I"))
            }
        };
    for dir in &lib_dirs {
        println!("cargo:rustc-link-search=native={}", dir.display());
    }
    println!("cargo:rustc-link-lib=dylib=stavelin");
    // Tests and doctests run the binaries straight from the target directory, so the library
    // directory is recorded as a run path as well as a search path.
    for dir in &lib_dirs {
        println!("cargo:rustc-link-arg=-Wl,-rpath,{}", dir.display());
    }
    let include = include_dirs.first().cloned().unwrap_or_else(|| PathBuf::from("/usr/include"));
    println!("cargo:rustc-env=STAVELIN_INCLUDE_DIR={}", include.display());
    println!("cargo:include={}", include.display());
}
