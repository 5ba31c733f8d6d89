# Lays out the distribution folder DIST (run with cmake -P):
#   install, bmin.cnt, Sfiles/{ZADOZ32.DLL, ROVRUN.DLL, Rvx.dll, Rovanix.svg, fonts/rovanix-fonts.conf,
#   First.wav, Orginal.wav, docs/*.md and the pictures they show, docs/fa/*.html, docs/screenshots/*.png}
# The main program is stored as ZADOZ32.DLL; the setup installs it as "Rovanix".
# Optional parts (the main program, the fonts configuration, the demo messages) are copied
# when they exist.
foreach(var DIST SETUP DATABASE ICON DOCS_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "make_distribution: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST}/Sfiles ${DIST}/Sfiles/docs)
file(COPY_FILE ${SETUP} ${DIST}/install)
file(TOUCH ${DIST}/bmin.cnt)

if(MAIN_PROGRAM AND EXISTS ${MAIN_PROGRAM})
  file(COPY_FILE ${MAIN_PROGRAM} ${DIST}/Sfiles/ZADOZ32.DLL)
else()
  message(STATUS "distribution: no main program yet; Sfiles/ZADOZ32.DLL left out")
endif()
# The unattended runner is stored as ROVRUN.DLL; the setup installs it as "rovanix-run".
if(RUNNER AND EXISTS ${RUNNER})
  file(COPY_FILE ${RUNNER} ${DIST}/Sfiles/ROVRUN.DLL)
endif()
file(COPY ${DATABASE} ${ICON} DESTINATION ${DIST}/Sfiles)
if(FONTS_CONF AND EXISTS ${FONTS_CONF})
  # The main program looks for it in "fonts/" beside itself.
  file(COPY ${FONTS_CONF} DESTINATION ${DIST}/Sfiles/fonts)
else()
  message(STATUS "distribution: no fonts configuration yet; left out")
endif()
foreach(message First.wav Orginal.wav)
  if(DEMO_DIR AND EXISTS ${DEMO_DIR}/${message})
    file(COPY ${DEMO_DIR}/${message} DESTINATION ${DIST}/Sfiles)
  else()
    message(STATUS "distribution: demo message ${message} not built; left out")
  endif()
endforeach()
file(GLOB docs ${DOCS_DIR}/*.md)
file(COPY ${docs} DESTINATION ${DIST}/Sfiles/docs)
# The pictures the guides show, kept beside them as they name them (screenshots/...).
foreach(doc ${docs})
  file(STRINGS ${doc} picture_lines REGEX "\\]\\(screenshots/[^)]+\\)")
  foreach(line ${picture_lines})
    string(REGEX MATCHALL "\\]\\(screenshots/[^)]+\\)" refs "${line}")
    foreach(ref ${refs})
      string(REGEX REPLACE "^\\]\\((.*)\\)$" "\\1" picture "${ref}")
      if(NOT EXISTS ${DOCS_DIR}/${picture})
        message(FATAL_ERROR "make_distribution: ${doc} shows ${picture}, which does not exist")
      endif()
      get_filename_component(folder ${picture} DIRECTORY)
      file(COPY ${DOCS_DIR}/${picture} DESTINATION ${DIST}/Sfiles/docs/${folder})
    endforeach()
  endforeach()
endforeach()
# The rendered Persian guide with its pictures; the program opens docs/fa/index.html beside itself.
if(GUIDE_DIR AND EXISTS ${GUIDE_DIR}/fa/index.html)
  file(COPY ${GUIDE_DIR}/fa ${GUIDE_DIR}/screenshots DESTINATION ${DIST}/Sfiles/docs)
else()
  message(STATUS "distribution: the Persian guide is not rendered (pandoc missing); left out")
endif()
message(STATUS "distribution: ${DIST}")
