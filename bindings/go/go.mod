module stavelin

go 1.19
