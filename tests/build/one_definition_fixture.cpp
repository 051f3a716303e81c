// Built twice, as two libraries, for the check that no two libraries define one symbol: both define
// ql_defined_twice, which the check must name; the inline function, the template and the static of the
// inline function are shared by every object that uses them, which the check must leave alone.
inline int& ql_inline_count() {
  static int count = 0;
  return count;
}
inline int ql_inline_twice(int value) { return value + ++ql_inline_count(); }
template <typename T>
T ql_template_twice(T value) {
  return value + 1;
}

int ql_defined_twice() { return ql_inline_twice(1) + ql_template_twice(2); }
