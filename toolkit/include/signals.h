// The toolkit's names for libsigc++ signals and slots.
#pragma once

#include <sigc++/sigc++.h>

#include <type_traits>

namespace SigC {

// What a slot's target derives from: connections to it end when it is destroyed. A virtual
// base with no virtual member of its own: what derives from it is destroyed through Object's
// virtual destructor, never through this one, so it needs no vtable pointer of its own (every
// list entry is the smaller for it).
class ObjectBase : public sigc::trackable {
 public:
  ObjectBase() = default;
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

 protected:
  ~ObjectBase() = default;
};

// The base of every widget and list entry.
class Object : public virtual ObjectBase {
 public:
  virtual ~Object() = default;
};

template <class R>
using Signal0 = sigc::signal<R()>;
template <class R, class A1>
using Signal1 = sigc::signal<R(A1)>;
template <class R, class A1, class A2>
using Signal2 = sigc::signal<R(A1, A2)>;

using Connection = sigc::connection;

// A slot that calls the member operation m on obj.
template <class T, class C, class R, class... A>
auto slot(T& obj, R (C::*m)(A...)) {
  static_assert(std::is_base_of_v<C, T>, "the object must have the member operation");
  return sigc::mem_fun(static_cast<C&>(obj), m);
}

}  // namespace SigC
