#pragma once
// HTTP/1.0 requests, the transfer into a spool file, and credentials.
#include <string>

struct SentCredentials;
struct UrlRecord;

// Product limit on a silent transfer, in seconds.
inline constexpr int kTransferSilenceSeconds = 120;
// Test-only: an environment variable through which the test suite lowers
// the silence limit (1 to 120 seconds) so that a silent server can be met
// in seconds. Read once at start-up; never set in normal use.
inline constexpr const char* kTestSilenceVariable = "CRAWLMERE_TEST_SILENCE_SECONDS";

// The silence limit in force: the test-only override when it is 1 to
// kTransferSilenceSeconds, otherwise kTransferSilenceSeconds.
[[nodiscard]] int TransferSilenceLimit(int override_seconds);
// Test-only: reads kTestSilenceVariable into the settings' silence
// override; an absent or invalid value leaves the product limit.
void ReadTestSilenceOverride();

// Waits out Sleep, sends the request and spools the whole answer into the
// record's Stream (rewound; Length bytes; DownloadTime seconds). Returns -1
// without a connection, 500 without a spool file, else the bytes written.
// method is "GET", "HEAD" or "_HEAD_" (a GET read like a HEAD).
int SendRequest(UrlRecord* record, const char* method);
// Builds the request text into dynamic string text_key; true when the
// answer is to be read as the answer to a HEAD request. Notes on the record
// the credentials the request carries (Sent).
bool BuildRequest(UrlRecord* record, int text_key, const char* method);
// The same request text as BuildRequest, into *text, with the credentials
// it carries into *sent, and nothing changed anywhere else.
bool ComposeRequest(const UrlRecord* record, const char* method, std::string* text, SentCredentials* sent);
// Reads the answer from the record's Socket into a new unlinked spool file
// that becomes the record's Stream, then closes the socket. A failed read
// (or wait) ends the answer there and sets FLAG_READ_FAILED, its errno kept
// in the net state; silence past the limit is logged and is not a failure.
// Returns the bytes received, or -1 when no spool file could be made.
long ReadResponse(UrlRecord* record, bool head);
// HEAD exchange with the authorization retries: the HTTP status, -401 when
// authorization failed, 0 when no connection could be made.
int ProbeUrl(UrlRecord* record);
// Credential for the server realm (a text of the credential table, borrowed
// until the table is cleared) or none; asked is true for a 401 challenge.
// The stored credential counts as refused only when the record's request
// carried it, and then once per exchange: it is forgotten and the user asked
// (an unattended run stores "no credential"). Asks the user when none is
// known; sets the record's Credential.
const char* RealmCredential(UrlRecord* record, const char* realm, bool asked);
// The same for a proxy realm and the process-wide proxy credential; record
// is the exchange whose answer is read (none: nothing counts as refused).
const char* ProxyRealmCredential(UrlRecord* record, const char* realm, bool asked);
