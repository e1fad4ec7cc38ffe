// What kernel_vector2.cpp needs of its compiler: the GCC and clang vector
// extensions, which MSVC lacks. Configure compiles it with the kernel's
// flags (kernel_list.inc) and leaves the kernel out where that fails.
typedef double Vector __attribute__((vector_size(16)));
int main() {
    const Vector v = {1.0, 2.0};
    const Vector w = v * v + v;
    return static_cast<int>(w[1]);
}
