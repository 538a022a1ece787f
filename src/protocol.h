#pragma once
// The protocols an address can name, derived once from its scheme. Handlers dispatch on it in
// switch statements without a default, so the compiler names every place a new one still lacks.
#include <string>
#include <string_view>

enum class Protocol { kGopher, kGemini, kFinger, kWeb, kTelnet, kLocal, kUnsupported };

// The protocol of a lower-case scheme; "http" and "https" are both kWeb.
Protocol ProtocolOf(std::string_view scheme);

// "%q is not a supported protocol" for scheme.
std::string UnsupportedProtocol(std::string_view scheme);
