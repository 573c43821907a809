#pragma once
// One visitor made of several lambdas, for std::visit over a variant.
namespace hostloom {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace hostloom
