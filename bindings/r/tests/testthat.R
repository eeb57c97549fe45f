# SPDX-License-Identifier: Apache-2.0
library(testthat)
library(stavelin)

test_check("stavelin")
