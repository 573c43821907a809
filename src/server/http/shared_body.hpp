#pragma once
// A response body that shares an immutable message instead of copying it:
// the cached snapshot (in its chunks), the page and every fixed text are
// written from the bytes their owner holds.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <span>
#include <utility>

#include "server/shared_message.hpp"

namespace hostloom::server::http {

struct SharedBody {
  using value_type = SharedMessage;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = std::span<const boost::asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (done_ || body_.size() == 0) return boost::none;
      done_ = true;
      return {{body_.buffers(), false}};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

}  // namespace hostloom::server::http
