"""Tests of the stavelin Python package (standard-library unittest)."""
