// What the users of GMime share: starting the library once, and owners that release its objects
// and texts.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qf {

// Starts GMime once per process; later calls do nothing.
void ensure_gmime();

template <typename T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
// Owns a reference to a GObject (a message, a part, a stream ...).
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(char* p) const { g_free(p); }
};
// Owns a text that glib or GMime allocated.
using GText = std::unique_ptr<char, GFree>;

}  // namespace qf
