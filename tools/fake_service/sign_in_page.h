#pragma once
// The service's sign-in page for the browser sign-in, approving at once: a real user would
// sign in and press "Allow" here.
#include <optional>

#include "fake_service.h"

namespace TalvoFake {

/// GET "/desktop/connect?client=terminal&redirect_uri=...&state=...&code_challenge=...
/// &code_challenge_method=S256[&scope=students%3Aread]": a 302 to the redirect address (a
/// loopback address on 127.0.0.1) with a fresh code and the state; 400 when the query is
/// not one the terminal sends.
Answer SignInPage(Tokens& tokens, const Recorded& request);

}  // namespace TalvoFake
