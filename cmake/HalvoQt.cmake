# Qt resources of the user-interface libraries: translation catalogues
# compiled by lrelease and images drawn as SVG, rasterised at build time, all
# packed into one resource file per library. Only the ui/ and app/ trees
# include this; the rest of the build stays free of Qt.

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets X11Extras LinguistTools)
find_program(HALVO_RSVG_CONVERT rsvg-convert REQUIRED)
# ImageMagick's own binary: /usr/local/bin may hold a stand-in named convert.
find_program(HALVO_IMAGEMAGICK NAMES convert-im6.q16 convert-im6 convert PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT HALVO_IMAGEMAGICK)
  find_program(HALVO_IMAGEMAGICK convert REQUIRED)
endif()

# Writes <dir>/<name>.svg from an SVG body (16 x 16 user units) and adds a
# rule that rasterises it to <dir>/<png> at width x height. The PNG path is
# appended to <out_var>.
function(halvo_svg_image out_var dir png width height body)
  string(MAKE_C_IDENTIFIER "${png}" stem)
  set(svg ${dir}/svg/${stem}.svg)
  set(text "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"${width}\" height=\"${height}\" viewBox=\"0 0 16 16\">${body}</svg>\n")
  if(EXISTS ${svg})
    file(READ ${svg} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${svg} "${text}")
  endif()
  set(out ${dir}/${png})
  get_filename_component(outdir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${HALVO_RSVG_CONVERT} -w ${width} -h ${height} -o ${out} ${svg}
    DEPENDS ${svg} VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()

# Twelve frames of a spinner (eight spokes, the bright one turning by 30
# degrees a frame), as one strip side by side and as a looping GIF.
function(halvo_spinner out_var dir size strip gif)
  set(frames "")
  foreach(i RANGE 11)
    math(EXPR angle "${i} * 30")
    set(body "")
    foreach(k RANGE 7)
      math(EXPR a "${angle} + ${k} * 45")
      math(EXPR alpha "25 + ${k} * 10")
      string(APPEND body "<rect x=\"7\" y=\"1\" width=\"2\" height=\"4\" rx=\"1\" fill=\"#1786E6\" fill-opacity=\"0.${alpha}\" transform=\"rotate(${a} 8 8)\"/>")
    endforeach()
    set(frame_list "")
    halvo_svg_image(frame_list ${dir} spinner/${size}/frame_${i}.png ${size} ${size} "${body}")
    list(APPEND frames ${frame_list})
  endforeach()
  set(outs "")
  if(strip)
    get_filename_component(d ${dir}/${strip} DIRECTORY)
    add_custom_command(OUTPUT ${dir}/${strip}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${d}
      COMMAND ${HALVO_IMAGEMAGICK} -background none ${frames} +append PNG32:${dir}/${strip}
      DEPENDS ${frames} VERBATIM)
    list(APPEND outs ${dir}/${strip})
  endif()
  if(gif)
    get_filename_component(d ${dir}/${gif} DIRECTORY)
    add_custom_command(OUTPUT ${dir}/${gif}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${d}
      COMMAND ${HALVO_IMAGEMAGICK} -delay 8 -loop 0 -dispose Background -background none ${frames} ${dir}/${gif}
      DEPENDS ${frames} VERBATIM)
    list(APPEND outs ${dir}/${gif})
  endif()
  set(${out_var} ${${out_var}} ${outs} PARENT_SCOPE)
endfunction()

# Packs files into one resource of <target>, named <name> (the name that
# Q_INIT_RESOURCE takes). ENTRIES are pairs "<prefix>|<alias>|<file>".
# TS files are compiled by lrelease (qt5_add_translation leaves the .ts
# sources alone) and enter under <prefix>/<base name>.qm.
function(halvo_qt_resources target name)
  cmake_parse_arguments(ARG "" "TS_PREFIX" "TS;ENTRIES" ${ARGN})
  set(entries ${ARG_ENTRIES})
  if(ARG_TS)
    qt5_add_translation(qms ${ARG_TS})
    foreach(qm IN LISTS qms)
      get_filename_component(base ${qm} NAME)
      list(APPEND entries "${ARG_TS_PREFIX}|${base}|${qm}")
    endforeach()
  endif()
  set(by_prefix "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 prefix)
    list(APPEND by_prefix ${prefix})
  endforeach()
  list(REMOVE_DUPLICATES by_prefix)
  set(qrc_text "<!DOCTYPE RCC><RCC version=\"1.0\">\n")
  foreach(prefix IN LISTS by_prefix)
    string(APPEND qrc_text "<qresource prefix=\"${prefix}\">\n")
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 p)
      list(GET parts 1 alias)
      list(GET parts 2 file)
      if(p STREQUAL prefix)
        string(APPEND qrc_text "  <file alias=\"${alias}\">${file}</file>\n")
      endif()
    endforeach()
    string(APPEND qrc_text "</qresource>\n")
  endforeach()
  string(APPEND qrc_text "</RCC>\n")
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc)
  if(EXISTS ${qrc})
    file(READ ${qrc} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL qrc_text)
    file(WRITE ${qrc} "${qrc_text}")
  endif()
  qt5_add_resources(rcc_sources ${qrc})
  target_sources(${target} PRIVATE ${rcc_sources})
endfunction()
