/* A shared library that loads like the runtime but cannot serve as one. */
#ifdef FAKE_RUNTIME_ENTRY
#include <stddef.h>

#include <onnxruntime_c_api.h>

static const OrtApi* get_api(uint32_t version) {
  (void)version;
  return NULL; /* as a runtime older than the headers answers */
}

static const char* version_string(void) { return "1.0.0"; }

static const OrtApiBase kBase = {get_api, version_string};

const OrtApiBase* OrtGetApiBase(void) { return &kBase; }
#else
int fake_runtime_marker(void) { return 0; }
#endif
