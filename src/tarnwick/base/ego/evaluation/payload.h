#pragma once
// Byte encoding of what rank 0 broadcasts. Every payload type T has an
// encode(PayloadWriter&, const T&) and a decode(PayloadReader&, T&) overload;
// the ones here cover the numeric building blocks.

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/problem/ndarray.h"

namespace tarnwick::ego {

class PayloadWriter {
 public:
  void put_raw(const void* data, std::size_t size);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class PayloadReader {
 public:
  explicit PayloadReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // Throws RuntimeError when the payload is shorter than asked for.
  void get_raw(void* data, std::size_t size);

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

void encode(PayloadWriter& out, bool value);
void encode(PayloadWriter& out, long long value);
void encode(PayloadWriter& out, double value);
void encode(PayloadWriter& out, const std::string& value);
void encode(PayloadWriter& out, const Eigen::VectorXd& value);
void encode(PayloadWriter& out, const Eigen::MatrixXd& value);
void encode(PayloadWriter& out, const NdArray& value);  ///< its shape, then its values

void decode(PayloadReader& in, bool& value);
void decode(PayloadReader& in, long long& value);
void decode(PayloadReader& in, double& value);
void decode(PayloadReader& in, std::string& value);
void decode(PayloadReader& in, Eigen::VectorXd& value);
void decode(PayloadReader& in, Eigen::MatrixXd& value);
void decode(PayloadReader& in, NdArray& value);

template <class T>
void encode(PayloadWriter& out, const std::optional<T>& value) {
  encode(out, value.has_value());
  if (value) encode(out, *value);
}

template <class T>
void decode(PayloadReader& in, std::optional<T>& value) {
  bool present = false;
  decode(in, present);
  value.reset();
  if (present) {
    T item{};
    decode(in, item);
    value = std::move(item);
  }
}

template <class A, class B>
void encode(PayloadWriter& out, const std::pair<A, B>& value) {
  encode(out, value.first);
  encode(out, value.second);
}

template <class A, class B>
void decode(PayloadReader& in, std::pair<A, B>& value) {
  decode(in, value.first);
  decode(in, value.second);
}

}  // namespace tarnwick::ego
