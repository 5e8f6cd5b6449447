" Vim syntax file for sumc sources: words cut at spaces, each of one kind. A later match
" at the same word wins, so the variable, which is every other word, comes first.
if exists("b:current_syntax")
  finish
endif
syn match sumcVariable /\%(^\| \)\@1<=[^ ]\+/
syn match sumcNumber /\%(^\| \)\@1<=[0-9]\+\%( \|$\)\@=/
syn match sumcOperator /\%(^\| \)\@1<=[=+-]\%( \|$\)\@=/
syn match sumcFunction /\%(^\| \)\@1<=print\%( \|$\)\@=/
syn match sumcCall /^putnumber\%( \|$\)\@=/
hi def link sumcVariable Identifier
hi def link sumcNumber Number
hi def link sumcOperator Operator
hi def link sumcFunction Function
hi def link sumcCall Function
let b:current_syntax = "sumc"
