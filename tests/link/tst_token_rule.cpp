// The one rule for a token reply, as a table for both of its users: the link
// worker (an empty token signs out at any time) and the poller (an empty
// token counts only as the answer to its own sign-in). Each situation is a
// row for each of them, side by side.
#include "link/coop_info.h"
#include "link/token_rule.h"

#include <QTest>

namespace {

// Both keep a token in an 80-byte field with its NUL: at most 79 bytes.
constexpr std::size_t Capacity = sizeof SCoopInfo::szAuthenticateValue;
static_assert(Capacity == 80);

constexpr auto Worker = EmptyTokenOutsideSignIn::SignsOut;
constexpr auto Poller = EmptyTokenOutsideSignIn::NotAwaited;

const char *verdictName(TokenVerdict verdict)
{
    switch (verdict) {
    case TokenVerdict::Take:
        return "Take";
    case TokenVerdict::SignInAgain:
        return "SignInAgain";
    case TokenVerdict::Refused:
        return "Refused";
    case TokenVerdict::NotAwaited:
        return "NotAwaited";
    case TokenVerdict::TooLong:
        return "TooLong";
    }
    return "?";
}

// One situation, once for the worker and once for the poller.
void row(const char *situation, int length, bool signInOutstanding, bool inFocus,
         TokenVerdict worker, TokenVerdict poller)
{
    QTest::addRow("worker: %s", situation)
        << Worker << length << signInOutstanding << inFocus << worker;
    QTest::addRow("poller: %s", situation)
        << Poller << length << signInOutstanding << inFocus << poller;
}

} // namespace

namespace QTest {
template <> char *toString(const TokenVerdict &verdict)
{
    return qstrdup(verdictName(verdict));
}
} // namespace QTest

class TestTokenRule : public QObject
{
    Q_OBJECT
private slots:
    void judgeToken_data();
    void judgeToken();
};

void TestTokenRule::judgeToken_data()
{
    QTest::addColumn<EmptyTokenOutsideSignIn>("emptyOutsideSignIn");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("signInOutstanding");
    QTest::addColumn<bool>("inFocus");
    QTest::addColumn<TokenVerdict>("verdict");

    using V = TokenVerdict;
    // An empty token: the worker signs out whenever one comes; the poller
    // takes it only as the answer to its sign-in, where both call it refused.
    row("empty token, no sign-in outstanding", 0, false, true, V::SignInAgain, V::NotAwaited);
    row("empty token, sign-in outstanding", 0, true, true, V::Refused, V::Refused);
    // A token: only while a sign-in is outstanding.
    row("token, sign-in outstanding", 3, true, true, V::Take, V::Take);
    row("token, no sign-in outstanding", 3, false, true, V::NotAwaited, V::NotAwaited);
    // Taking the first token ends the sign-in (both callers do): a second
    // one finds none outstanding.
    row("second token after the first was taken", 6, false, true, V::NotAwaited, V::NotAwaited);
    // The field holds 79 bytes and the NUL.
    row("79 bytes, sign-in outstanding", 79, true, true, V::Take, V::Take);
    row("80 bytes, sign-in outstanding", 80, true, true, V::TooLong, V::TooLong);
    row("80 bytes, no sign-in outstanding", 80, false, true, V::NotAwaited, V::NotAwaited);
    // Nothing in focus (the worker) or polled at the sender (the poller):
    // nobody waits for anything, however the sign-in stands.
    row("nothing in focus, token", 3, true, false, V::NotAwaited, V::NotAwaited);
    row("nothing in focus, empty token", 0, false, false, V::NotAwaited, V::NotAwaited);
    row("nothing in focus, empty token while outstanding", 0, true, false, V::NotAwaited,
        V::NotAwaited);
}

void TestTokenRule::judgeToken()
{
    QFETCH(EmptyTokenOutsideSignIn, emptyOutsideSignIn);
    QFETCH(int, length);
    QFETCH(bool, signInOutstanding);
    QFETCH(bool, inFocus);
    QFETCH(TokenVerdict, verdict);

    const TokenArrival arrival{.length = std::size_t(length),
                               .inFocus = inFocus,
                               .signInOutstanding = signInOutstanding,
                               .capacity = Capacity,
                               .emptyOutsideSignIn = emptyOutsideSignIn};
    QCOMPARE(::judgeToken(arrival), verdict);
}

QTEST_APPLESS_MAIN(TestTokenRule)
#include "tst_token_rule.moc"
