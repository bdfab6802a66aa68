# The face-analysis library the page runs (npm @vladmandic/human, pinned in package-lock.json and
# installed by scripts/setup.sh): its bundle is built into the page as vendor/human.esm.js, and
# the three models the page uses are copied into "models" beside the program.
set(KELVARIS_FACE_LIBRARY "${PROJECT_SOURCE_DIR}/node_modules/@vladmandic/human"
    CACHE PATH "The installed face-analysis package (npm ci puts it in node_modules)")
if(NOT EXISTS "${KELVARIS_FACE_LIBRARY}/dist/human.esm.js")
  message(FATAL_ERROR "The face-analysis library is missing at ${KELVARIS_FACE_LIBRARY}: run scripts/setup.sh "
                      "(it runs npm ci), or set KELVARIS_FACE_LIBRARY")
endif()
set(KELVARIS_FACE_BUNDLE "${KELVARIS_FACE_LIBRARY}/dist/human.esm.js")
set(KELVARIS_FACE_MODEL_FILES "")
foreach(model IN ITEMS blazeface facemesh faceres)
  foreach(ext IN ITEMS json bin)
    list(APPEND KELVARIS_FACE_MODEL_FILES "${KELVARIS_FACE_LIBRARY}/models/${model}.${ext}")
  endforeach()
endforeach()

# Copies the models into FOLDER/models when any of them changes; TARGET depends on the copy.
function(kelvaris_copy_face_models target folder)
  set(copies "")
  foreach(file IN LISTS KELVARIS_FACE_MODEL_FILES)
    get_filename_component(name "${file}" NAME)
    set(copy "${folder}/models/${name}")
    add_custom_command(OUTPUT "${copy}" COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${copy}" DEPENDS "${file}"
                       COMMENT "Copying the face model ${name}" VERBATIM)
    list(APPEND copies "${copy}")
  endforeach()
  add_custom_target(${target}_face_models DEPENDS ${copies})
  add_dependencies(${target} ${target}_face_models)
endfunction()
