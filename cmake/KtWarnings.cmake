# Warnings are errors in our own code. Third-party headers come in as
# system includes and are not affected.
function(kt_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wmissing-declarations -Werror>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wshadow -Wmissing-declarations -Werror>)
endfunction()
