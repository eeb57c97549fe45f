# SPDX-License-Identifier: Apache-2.0
# The fuzz targets, one per family, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the
# corpus replay in the ordinary test suite (fuzz/replay.cmake). Target `name` is built from
# fuzz/fuzz_<name>.cpp and replays fuzz/corpus/<name>/.
set(STAVELIN_FUZZ_TARGETS ladders distances promotion consensus coverage event_log errors
    snapshot batch_handles)
