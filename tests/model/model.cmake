# Comparison of the library with the independent numpy model of its pipeline.
# The probe is the exported API plus read access to the Processor's arrays, so that
# each stage can also be checked from the library's own inputs to it.
add_library(lumabrush_model_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/model/probe.cpp)
target_include_directories(lumabrush_model_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(lumabrush_model_probe PRIVATE lb_processor)

# Python loads the libraries with ctypes: not in sanitizer builds, whose runtime it lacks.
find_program(LUMABRUSH_MODEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(LUMABRUSH_MODEL_PYTHON AND NOT LUMABRUSH_SANITIZE)
  set(model_dir ${CMAKE_CURRENT_SOURCE_DIR}/model)
  set(model_scripts ${model_dir}/scripts/quick_synthetic.json ${model_dir}/scripts/quick_workshop.json
    ${model_dir}/scripts/quick_sunset.json)
  set(halo_script ${model_dir}/scripts/quick_halo.json)
  # Every rendering: at least 99 % of pixels within 2 levels and none more than 4 apart. The
  # edge-stopping weights turn float32 rounding differences (evaluation order inside a pass)
  # into different half-float roundings, which the reconstruction carries into the bands;
  # on these inputs that reaches 2 levels, on larger 8-bit ones 4.
  # The halo script's low exponents amplify most: the device's log2 differs from numpy's by a
  # few float32 steps, which rounds 0.06 % of the log luminance one half step the other way,
  # and one such sample beside an equal neighbour (weight 65504 against a few units) moves two
  # pixels by 5 levels; fed the library's own log luminance the model agrees within 1 there.
  add_test(NAME model.compare
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush> --check 99 4
      ${model_scripts})
  add_test(NAME model.compare_halo
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush> --check 99 6
      ${halo_script})
  # In 32-bit storage no half rounding amplifies: every rendering of every script within 1 level.
  add_test(NAME model.compare_float32
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush> --storage32 --check 99 1
      ${model_scripts} ${halo_script})
  # The same with every stage recomputed from the library's own inputs to it: transform passes
  # within one half-float step, bands, reconstruction and renderings within their rounding.
  add_test(NAME model.stages
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush_model_probe> --deep
      --check 99 4 ${model_scripts})
  add_test(NAME model.stages_halo
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush_model_probe> --deep
      --check 99 6 ${halo_script})
  set(model_tests model.compare model.compare_halo model.compare_float32 model.stages model.stages_halo)
  # The command-line editor's .rgba renderings of a whole-photograph script.
  if(TARGET lumabrush_cli)
    add_test(NAME model.cli
      COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --cli $<TARGET_FILE:lumabrush_cli> --check 99 4
        ${model_dir}/scripts/cli_workshop.json)
    list(APPEND model_tests model.cli)
  endif()
  set_tests_properties(${model_tests} PROPERTIES TIMEOUT 120 ENVIRONMENT "LUMABRUSH_SHARED_DIR=${LUMABRUSH_SHARED_DIR}")
endif()
