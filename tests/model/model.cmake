# Comparison of the library with the independent numpy model of its pipeline.
# The probe is the exported API plus read access to the Processor's arrays.
add_library(lumabrush_model_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/model/probe.cpp)
target_include_directories(lumabrush_model_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(lumabrush_model_probe PRIVATE lb_processor)

find_program(LUMABRUSH_MODEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(LUMABRUSH_MODEL_PYTHON)
  set(model_dir ${CMAKE_CURRENT_SOURCE_DIR}/model)
  add_test(NAME model.compare
    COMMAND ${LUMABRUSH_MODEL_PYTHON} ${model_dir}/compare.py --lib $<TARGET_FILE:lumabrush> --check 99 6
      ${model_dir}/scripts/quick_synthetic.json ${model_dir}/scripts/quick_workshop.json
      ${model_dir}/scripts/quick_sunset.json ${model_dir}/scripts/quick_halo.json)
  set_tests_properties(model.compare PROPERTIES TIMEOUT 120 ENVIRONMENT "LUMABRUSH_SHARED_DIR=${LUMABRUSH_SHARED_DIR}")
endif()
