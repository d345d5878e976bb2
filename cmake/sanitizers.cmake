# The sanitizer builds: debug (AddressSanitizer and UndefinedBehaviorSanitizer), tsan
# (ThreadSanitizer; it cannot share a process with AddressSanitizer) and fuzz (libFuzzer's
# coverage in every library, the fuzz targets adding the fuzzer's main).
if(GLIMMER_SANITIZE AND GLIMMER_TSAN)
  message(FATAL_ERROR "GLIMMER_SANITIZE and GLIMMER_TSAN cannot be combined")
endif()

if(GLIMMER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(GLIMMER_TSAN)
  # GCC warns that the sanitizer does not model fences. The JIT's one fence orders its code's
  # bytes before a hand-over that already goes through a lock, which the sanitizer does see.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

if(GLIMMER_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
