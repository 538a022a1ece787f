// A module for the plugin tests: its entry answers with the number it was built with.
extern "C" __attribute__((visibility("default"))) int sk_test_plugin_entry() {
  return SK_TEST_PLUGIN_ANSWER;
}
