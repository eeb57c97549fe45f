# SPDX-License-Identifier: Apache-2.0
"""Tests of the stavelin Python package (standard-library unittest)."""
