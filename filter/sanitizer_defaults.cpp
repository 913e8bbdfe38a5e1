// In sanitizer builds only: libcups keeps, and never frees, 16 bytes of the
// mapping from IPP's print-quality and print-color-mode to the PPD's
// options that cupsMarkOptions makes once (_ppdCacheCreateWithPPD, seen
// with a program that only opens a PPD, marks print-quality=3 and closes
// it). libcups has no frame pointers, so allocations are traced by the
// slower unwinder, which reaches the function to suppress.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_ppdCacheCreateWithPPD\n";
}
extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
