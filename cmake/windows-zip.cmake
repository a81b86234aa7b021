# The zip for Windows, run by the windows_zip target (cmake -P): both programs without their
# debugging data, the manual pages as HTML for Windows, LICENSE, CHANGELOG, the example
# collection and README-windows.txt, the texts with CR LF line ends, in NAME.zip beside the
# folder NAME, with CHANGELOG.txt and SHA256SUMS beside it.
#   -DSOURCE=<tree> -DSTAGE=<folder NAME> -DSTRIP=<strip> -DMANDOC=<mandoc>
#   -DBEX60=<bex60.exe> -DBEX60X=<bex60x.exe>
foreach(variable SOURCE STAGE STRIP MANDOC BEX60 BEX60X)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "windows-zip.cmake needs -D${variable}=")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/examples)

foreach(program ${BEX60} ${BEX60X})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} -o ${STAGE}/${name} ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Text for Notepad: CR LF line ends.
function(copy_as_windows_text from to)
  file(READ ${from} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()
copy_as_windows_text(${SOURCE}/LICENSE ${STAGE}/LICENSE.txt)
copy_as_windows_text(${SOURCE}/docs/README-windows.txt ${STAGE}/README-windows.txt)

# The manual pages as HTML for Windows: bex60x(1) is bex60(1), the pages link to each other by
# their names, and the register windows set to 1 keeps the Windows text of the pages and drops
# the Linux text. Headings and option names are not shown as links.
set(manual_style "<style>
    body { max-width: 50em; margin: 1em auto; padding: 0 1em; font-family: sans-serif; line-height: 1.4; }
    a.permalink { color: inherit; text-decoration: none; }
    h1.Sh { font-size: 1.3em; margin-top: 1.5em; border-bottom: 1px solid #999; }
    h2.Ss { font-size: 1.1em; }
    pre { background: #f4f4f4; padding: 0.4em; overflow-x: auto; }
    dt.bullet { float: left; }
    dt.bullet + dd { margin-left: 1.5em; margin-bottom: 0.5em; }
  </style>
</head>")
get_filename_component(work ${STAGE} DIRECTORY)
foreach(page bex60.1 bex.cfg.5)
  string(REGEX REPLACE "\\.[1-9]$" "" name ${page})
  file(READ ${SOURCE}/docs/${page} source)
  string(FIND "${source}" "\n.nr windows 0\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "docs/${page} sets no register windows (.nr windows 0)")
  endif()
  string(REPLACE "\n.nr windows 0\n" "\n.nr windows 1\n" source "${source}")
  file(WRITE ${work}/windows-${page} "${source}")
  execute_process(COMMAND ${MANDOC} -T html -O man=%N.html ${work}/windows-${page}
                  OUTPUT_VARIABLE html COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${work}/windows-${page})
  string(REPLACE "</head>" "${manual_style}" html "${html}")
  # A bullet starts its item's line, as in a list.
  string(REPLACE "<dt>&#x2022;</dt>" "<dt class=\"bullet\">&#x2022;</dt>" html "${html}")
  # mandoc gives a man(7) page's references no links: the two pages and the README get them.
  string(REGEX REPLACE "<b[ \n]*>bex60</b>\\(1\\)"
                       "<a href=\"bex60.html\"><b>bex60</b>(1)</a>" html "${html}")
  string(REGEX REPLACE "<b[ \n]*>bex\\.cfg</b>\\(5\\)"
                       "<a href=\"bex.cfg.html\"><b>bex.cfg</b>(5)</a>" html "${html}")
  string(REGEX REPLACE "<b[ \n]*>README-windows\\.txt</b>"
                       "<a href=\"README-windows.txt\"><b>README-windows.txt</b></a>" html
                       "${html}")
  file(WRITE ${STAGE}/${name}.html "${html}")
endforeach()

# What changed, from debian/changelog, where the version is written: one heading a release.
file(STRINGS ${SOURCE}/debian/changelog changelog_lines)
set(changes "bex60 for Windows: what changed\n")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^bex60 \\(([0-9.]+)(-[0-9]+)?\\)")
    set(release ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+ [A-Z][a-z][a-z] [0-9]+) ")
    set(changes "${changes}\n${release} (${CMAKE_MATCH_1})\n${items}")
    set(items "")
  elseif(line MATCHES "^  ")
    set(items "${items}${line}\n")
  endif()
endforeach()
string(REPLACE "\n" "\r\n" changes "${changes}")
file(WRITE ${STAGE}/CHANGELOG.txt "${changes}")

# The collection's files hold exact bytes (CR LF already, code page 437): copied as they are.
file(COPY ${SOURCE}/examples/collection DESTINATION ${STAGE}/examples)

get_filename_component(folder ${STAGE} DIRECTORY)
get_filename_component(name ${STAGE} NAME)
file(REMOVE ${folder}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)

# Beside the zip: the changelog, and the SHA-256 sums of both in sha256sum's form, which
# certutil -hashfile NAME SHA256 or PowerShell's Get-FileHash give on Windows.
configure_file(${STAGE}/CHANGELOG.txt ${folder}/CHANGELOG.txt COPYONLY)
set(sums "")
foreach(file ${name}.zip CHANGELOG.txt)
  file(SHA256 ${folder}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${folder}/SHA256SUMS "${sums}")
