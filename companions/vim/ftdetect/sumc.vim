" Sources of sumc, the translator of sums into x86-64 code.
autocmd BufRead,BufNewFile *.sumc setfiletype sumc
