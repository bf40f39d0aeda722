# Builds the page (web/, with npm) and compiles its files into the library quenmar_page_files.
# With QUENMAR_EMBED_WEB off a placeholder page is embedded, so no build needs npm. The same
# tool compiles data files of the tree into libraries as they are (quenmar_embed_text()).
#
# Included by the top CMakeLists.txt (defines quenmar_embed_page() and quenmar_embed_text());
# also run as a script (cmake -P) for the page build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DWEB_DIR=... -DDIST_DIR=... -DNPM=...
  if(NOT EXISTS ${WEB_DIR}/node_modules/.package-lock.json)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
    endif()
  endif()
  execute_process(COMMAND ${NPM} run build -- --outDir ${DIST_DIR} --emptyOutDir
    WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the page build failed")
  endif()
  return()
endif()

function(quenmar_embed_tool)
  if(TARGET quenmar_embed_page_tool)
    return()
  endif()
  add_executable(quenmar_embed_page_tool ${CMAKE_SOURCE_DIR}/shell/tools/embed_page.cpp)
  target_link_libraries(quenmar_embed_page_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
  # A cross build runs the tool through CMAKE_CROSSCOMPILING_EMULATOR (wine for Windows), which
  # CMake puts before a built program's name by itself: what it writes does not depend on the
  # system, and Wine is already needed to list and run the tests.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "a cross build runs embed_page through CMAKE_CROSSCOMPILING_EMULATOR (wine), which is not set")
  endif()
endfunction()

function(quenmar_embed_page)
  quenmar_embed_tool()

  set(out_dir ${CMAKE_BINARY_DIR}/page)
  set(generated ${out_dir}/page_files.cpp)
  if(QUENMAR_EMBED_WEB)
    find_program(QUENMAR_NPM npm REQUIRED)
    set(web ${CMAKE_SOURCE_DIR}/web)
    file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
    set(page_dir ${out_dir}/dist)
    add_custom_command(OUTPUT ${out_dir}/dist.stamp
      COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web} -DDIST_DIR=${page_dir} -DNPM=${QUENMAR_NPM}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${out_dir}/dist.stamp
      DEPENDS ${web_sources} ${web}/index.html ${web}/package.json ${web}/package-lock.json
              ${web}/vite.config.ts ${web}/tsconfig.json ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake
      COMMENT "Building the page with npm"
      VERBATIM)
    set(page_inputs ${out_dir}/dist.stamp)
  else()
    set(page_dir ${CMAKE_SOURCE_DIR}/shell/page/placeholder)
    set(page_inputs ${page_dir}/index.html)
  endif()

  add_custom_command(OUTPUT ${generated}
    COMMAND quenmar_embed_page_tool ${page_dir} ${generated}
    DEPENDS quenmar_embed_page_tool ${page_inputs}
    COMMENT "Embedding the page files"
    VERBATIM)
  add_library(quenmar_page_files STATIC ${generated})
  target_link_libraries(quenmar_page_files PUBLIC shell)
endfunction()

# quenmar_embed_text(<library> <namespace>::<function> <file> [<namespace>::<function> <file>]...)
# Compiles each file (relative to the calling folder) into a static library as the function
# `std::string_view <function>()`, which answers the file's bytes exactly. A library is linked
# only into the programs that are to hold its texts.
function(quenmar_embed_text library)
  quenmar_embed_tool()
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "quenmar_embed_text(${library}) needs pairs of a function and a file")
  endif()
  set(sources "")
  while(pairs)
    list(POP_FRONT pairs function file)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    string(REGEX REPLACE ".*::" "" name "${function}")
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded/${library}/${name}.cpp)
    add_custom_command(OUTPUT ${generated}
      COMMAND quenmar_embed_page_tool --text ${file} ${generated} ${function}
      DEPENDS quenmar_embed_page_tool ${file}
      COMMENT "Embedding ${file}"
      VERBATIM)
    list(APPEND sources ${generated})
  endwhile()
  add_library(${library} STATIC ${sources})
endfunction()
