// An in-memory keyring for tests of the password layer.
#pragma once

#include <map>
#include <string>

#include "platform/secrets.h"

namespace qf::test {

class FakeKeyring final : public Keyring {
  public:
    // Shared with the test, which keeps a pointer while Secrets owns the keyring.
    std::map<std::string, std::string> entries;
    bool fail_writes = false;
    bool fail_reads = false;
    int reads = 0;

    Result read(const std::string& name, std::string& secret) override {
        ++reads;
        if (fail_reads) return Result::failed;
        const auto it = entries.find(name);
        if (it == entries.end()) return Result::not_found;
        secret = it->second;
        return Result::ok;
    }
    Result write(const std::string& name, const std::string& secret) override {
        if (fail_writes) return Result::failed;
        entries[name] = secret;
        return Result::ok;
    }
    Result remove(const std::string& name) override {
        return entries.erase(name) > 0 ? Result::ok : Result::not_found;
    }
};

}  // namespace qf::test
