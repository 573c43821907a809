#pragma once
// One visitor made of several lambdas, for std::visit over a variant.
namespace hostloom {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// Spelled out for compilers that do not deduce an aggregate's arguments.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace hostloom
