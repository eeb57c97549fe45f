// SPDX-License-Identifier: Apache-2.0
module stavelin

go 1.19
