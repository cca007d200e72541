// A POP3 client without sockets, for tests of the code that drives one. Every request is
// recorded; the test's `on_request` decides what is answered and after how many event
// deliveries. Like the real client it never answers inside the request call, and it drops
// the answers of abandoned requests and of earlier sessions.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/pop3_client.h"

namespace qf::test {

class FakePop3Client final : public Pop3Client {
  public:
    struct Call {
        std::string what;  // "connect", "secure_connect", "gettotalofmails", "getmsgid", ...
        int32_t n = 0;
        RequestId id = 0;
        std::string server;
        std::string user;
        std::string password;
    };

    // Decides the answers to a request, through `answer`.
    std::function<void(FakePop3Client&, const Call&)> on_request;

    // Delivers `fn` at the `turns`-th event delivery from now (1 = the next one).
    void answer(const Call& call, int turns, std::function<void(Pop3Events&)> fn) {
        pending_.push_back({delivered_ + turns, call.id, session_, std::move(fn)});
    }

    // One event delivery: hand this to the test's pump.
    void deliver_pending() {
        ++delivered_;
        std::vector<Pending> due;
        std::vector<Pending> later;
        for (auto& p : pending_) (p.at <= delivered_ ? due : later).push_back(std::move(p));
        pending_ = std::move(later);
        for (auto& p : due) {
            if (p.session != session_) continue;
            if (abandoned.count(p.id) != 0) {
                ++dropped;
                if (listener_) listener_->on_late_answer_dropped("request");
                continue;
            }
            if (listener_) p.fn(*listener_);
        }
    }

    void set_listener(std::shared_ptr<Pop3Events> listener) override { listener_ = std::move(listener); }
    void set_server_port(int32_t port) override { this->port = port; }
    void ssl_init() override { tls = true; }
    void set_ssl_mode(int32_t mode) override { ssl_mode = mode; }
    void ssl_uninit() override { tls = false; }
    void set_timeout(int32_t seconds) override { timeout = seconds; }

    RequestId connect(const std::string& s, const std::string& u, const std::string& p) override {
        ++session_;
        return record(make("connect", 0, s, u, p));
    }
    RequestId secure_connect(const std::string& s, const std::string& u, const std::string& p) override {
        ++session_;
        return record(make("secure_connect", 0, s, u, p));
    }
    RequestId gettotalofmails() override { return record(make("gettotalofmails", 0)); }
    RequestId getmsgid(int32_t n) override { return record(make("getmsgid", n)); }
    RequestId getmsgsize(int32_t n) override { return record(make("getmsgsize", n)); }
    RequestId retrieve(int32_t n) override { return record(make("retrieve", n)); }
    RequestId getmsgheader(int32_t n) override { return record(make("getmsgheader", n)); }
    RequestId delete_message(int32_t n) override { return record(make("delete", n)); }
    RequestId close() override { return record(make("close", 0)); }
    bool abandon(RequestId id) override {
        abandoned.insert(id);
        return true;  // every request is at the server once it was made
    }
    bool logged_on() const override { return logged_on_value; }

    std::vector<Call> calls;
    std::set<RequestId> abandoned;
    int dropped = 0;
    int32_t port = 0;
    bool tls = false;
    int32_t ssl_mode = -1;
    int32_t timeout = 0;
    bool logged_on_value = true;

  private:
    struct Pending {
        long at;
        RequestId id;
        int session;
        std::function<void(Pop3Events&)> fn;
    };

    static Call make(const std::string& what, int32_t n, const std::string& s = {}, const std::string& u = {},
                     const std::string& p = {}) {
        Call c;
        c.what = what;
        c.n = n;
        c.server = s;
        c.user = u;
        c.password = p;
        return c;
    }

    RequestId record(Call c) {
        c.id = next_id_++;
        calls.push_back(c);
        if (on_request) on_request(*this, calls.back());
        return c.id;
    }

    std::shared_ptr<Pop3Events> listener_;
    std::vector<Pending> pending_;
    long delivered_ = 0;
    int session_ = 0;
    RequestId next_id_ = 1;
};

}  // namespace qf::test
