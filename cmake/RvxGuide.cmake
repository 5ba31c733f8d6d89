# The operators' guide in Persian: docs/fa/*.md rendered by pandoc into right-to-left HTML
# pages, beside the pictures they show, in the "docs/" folder next to the program
# (build/app/docs/fa, build/app/docs/screenshots) where the program's help node finds them.
# The package and the setup distribution take the same folder.
find_program(PANDOC pandoc)
set(RVX_GUIDE_DIR ${CMAKE_BINARY_DIR}/app/docs)
if(NOT PANDOC)
  message(WARNING "pandoc not found (scripts/setup installs it): the Persian guide is not rendered")
  add_custom_target(rvx_guide)
  return()
endif()

file(GLOB rvx_guide_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/fa/*.md)
file(GLOB rvx_guide_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
set(guide_tools ${PROJECT_SOURCE_DIR}/cmake/guide)
set(rvx_guide_outputs "")
foreach(md IN LISTS rvx_guide_pages)
  get_filename_component(name ${md} NAME_WE)
  set(html ${RVX_GUIDE_DIR}/fa/${name}.html)
  add_custom_command(
    OUTPUT ${html}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RVX_GUIDE_DIR}/fa
    COMMAND ${CMAKE_COMMAND} -DPANDOC=${PANDOC} -DIN=${md} -DOUT=${html} -DTEMPLATE=${guide_tools}/page.html
            -DFILTER=${guide_tools}/links.lua -P ${guide_tools}/render.cmake
    DEPENDS ${md} ${guide_tools}/page.html ${guide_tools}/links.lua ${guide_tools}/render.cmake
    COMMENT "Guide page ${name}.html"
    VERBATIM)
  list(APPEND rvx_guide_outputs ${html})
endforeach()
foreach(png IN LISTS rvx_guide_pictures)
  get_filename_component(name ${png} NAME)
  set(copy ${RVX_GUIDE_DIR}/screenshots/${name})
  add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${png} ${copy} DEPENDS ${png} VERBATIM)
  list(APPEND rvx_guide_outputs ${copy})
endforeach()
add_custom_target(rvx_guide ALL DEPENDS ${rvx_guide_outputs})
