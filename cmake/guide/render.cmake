# Renders one page of the Persian guide: cmake -DPANDOC=... -DIN=page.md -DOUT=page.html
#   -DTEMPLATE=page.html -DFILTER=links.lua -P render.cmake
# The page's first heading is its title; the output is written under a temporary name and
# renamed, so a failed run never leaves half a page.
execute_process(
  COMMAND ${PANDOC} --from=markdown --to=html5 --standalone --template=${TEMPLATE}
          --lua-filter=${FILTER} --metadata=lang:fa --metadata=dir:rtl
          --output=${OUT}.part ${IN}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "pandoc could not render ${IN}")
endif()
file(RENAME ${OUT}.part ${OUT})
