/*
 * Translates between HTTP/1.x text and an nghttp2 client session. Submit parses request text into
 * pseudo-headers and lower-cased fields, opens a stream and records a StreamState for it in
 * State::streams. While Receive feeds server bytes in, the library calls the callbacks below with
 * the State as user data. OnHeader builds each stream's head as HTTP/1.x text, OnFrameReceived
 * hands over the final head, OnDataChunk passes body bytes on, and OnStreamClose chooses the
 * Http2End and drops the entry. Frames queued by Create, Submit, Receive, Consume, Reading and
 * Cancel reach the server only when TakeOutput drains them.
 */
#include "crawlmere/platform/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <map>
#include <utility>
#include <vector>

namespace {

struct Field {
  std::string name;
  std::string value;
};

// Lowers ASCII letters only, without regard to the locale, as field names need.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Also drops a trailing carriage return, so lines ending in CRLF or in LF alone parse alike.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Fields that belong to one HTTP/1.x connection and have no place in HTTP/2.
bool ConnectionSpecific(std::string_view name) {
  // Host is in the list because its value travels as :authority; RequestFields reads it before
  // this check drops the field.
  for (std::string_view own : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host"}) {
    if (EqualsNoCase(name, own)) return true;
  }
  return false;
}

// The request's pseudo-headers and fields, or false when the text is not
// "METHOD target HTTP/1.x" followed by field lines.
bool RequestFields(std::string_view text, std::vector<Field>* fields) {
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return false;
  const std::string_view first = TrimBlanks(text.substr(0, first_end));
  const std::size_t space = first.find(' ');
  const std::size_t last_space = first.rfind(' ');
  // The first and last spaces bound the target, so the line needs at least two spaces; "GET /a b
  // HTTP/1.1" keeps "/a b" whole as the target.
  if (space == std::string_view::npos || last_space == space || space == 0) return false;
  const std::string_view method = first.substr(0, space);
  const std::string_view target = TrimBlanks(first.substr(space + 1, last_space - space - 1));
  // Only the version's "HTTP/" prefix is checked, not the digits after it.
  if (target.empty() || first.substr(last_space + 1).substr(0, 5) != "HTTP/") return false;
  std::string authority;
  std::vector<Field> rest;
  std::string_view lines = text.substr(first_end + 1);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = TrimBlanks(lines.substr(0, end));
    // A last line without a newline is still read, and the loop then ends.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    // The empty line ends the head; nothing after it, a body included, is sent.
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // One line with no name before a colon rejects the whole request and leaves *fields untouched.
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    // A repeated Host leaves the last value; with no Host at all, :authority goes out empty.
    if (EqualsNoCase(name, "host")) authority.assign(value);
    if (ConnectionSpecific(name)) continue;
    Field field{std::string(name), std::string(value)};
    for (char& c : field.name) c = Lower(c);
    rest.push_back(std::move(field));
  }
  // *fields is changed only once every line has parsed; pseudo-headers go first, as HTTP/2
  // requires.
  fields->clear();
  fields->push_back({":method", std::string(method)});
  fields->push_back({":scheme", "https"});
  fields->push_back({":authority", authority});
  fields->push_back({":path", std::string(target)});
  for (Field& field : rest) fields->push_back(std::move(field));
  return true;
}

// A field name as HTTP/1.x servers write it: each word capitalised
// ("content-type" gives "Content-Type"), so that a log or a header file
// reads as it did over HTTP/1.x.
void AppendFieldName(std::string_view name, std::string* out) {
  bool word_start = true;
  for (char c : name) {
    out->push_back(word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    // Only a letter at the start or right after a hyphen is raised, so "x-frame-options" gives
    // "X-Frame-Options".
    word_start = c == '-';
  }
}

// What the session keeps of each stream it opened.
struct StreamState {
  std::string head;            // the head being built
  // Each field adds its name and value lengths plus 32, so "content-type: text/html" adds 12 + 9 +
  // 32 = 53.
  std::size_t head_bytes = 0;  // counted as the header list limit counts
  bool final_head = false;     // a final (non-1xx) head is under way or done
  // Set once the final head went to OnHead; from then on DATA is passed on and later HEADERS
  // (trailers) are ignored.
  bool head_given = false;
  // These three flags are read only by OnStreamClose, which ranks them when it chooses the
  // stream's end.
  bool reset_by_server = false;
  bool head_too_large = false;
  bool cancelled = false;
};

}  // namespace

// Shared by the session object and every callback, which reaches it through the user data given to
// the library; a stream's entry lives from Submit until OnStreamClose.
struct Http2Session::State {
  nghttp2_session* session = nullptr;
  Http2Events* events = nullptr;
  Http2Limits limits;
  std::map<std::int32_t, StreamState> streams;
  bool going_away = false;
  bool failed = false;
  bool server_settings = false;  // the server's first SETTINGS came

  ~State() {
    if (session != nullptr) nghttp2_session_del(session);
  }

  // Null for ids this side never opened or has already closed, which every caller treats as
  // nothing to do.
  StreamState* Find(std::int32_t id) {
    auto found = streams.find(id);
    return found == streams.end() ? nullptr : &found->second;
  }
};

namespace {

using State = Http2Session::State;

State* Of(void* user_data) { return static_cast<State*>(user_data); }

// A new header block, such as the final head after a 1xx, starts from an empty head and a zero
// count, so interim fields are dropped.
int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  StreamState* stream = Of(user_data)->Find(frame->hd.stream_id);
  if (stream != nullptr) {
    stream->head.clear();
    stream->head_bytes = 0;
  }
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
             const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
  State* state = Of(user_data);
  StreamState* stream = state->Find(frame->hd.stream_id);
  if (stream == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
  // Trailers come after the final head: passed over.
  if (stream->head_given) return 0;
  stream->head_bytes += name_length + value_length + 32;
  // Failing the callback this way makes nghttp2 reset only this stream; head_too_large lets
  // OnStreamClose report kHttp2HeadTooLarge.
  if (stream->head_bytes > state->limits.max_header_list) {
    stream->head_too_large = true;
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  const std::string_view n(reinterpret_cast<const char*>(name), name_length);
  const std::string_view v(reinterpret_cast<const char*>(value), value_length);
  if (n == ":status") {
    // A three-character status starting with 1 (say "103") is interim; anything else, "200" or a
    // malformed value, counts as final.
    stream->final_head = !(v.size() == 3 && v[0] == '1');
    // Inserting at the front puts the status line first, whatever fields were appended before it.
    stream->head.insert(0, "HTTP/2 " + std::string(v) + "\r\n");
    return 0;
  }
  // Other pseudo-headers have no HTTP/1.x line and are left out.
  if (!n.empty() && n[0] == ':') return 0;
  AppendFieldName(n, &stream->head);
  stream->head.append(": ");
  stream->head.append(v);
  stream->head.append("\r\n");
  return 0;
}

int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  State* state = Of(user_data);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    state->going_away = true;
    return 0;
  }
  // Only the server's own SETTINGS count, not its acknowledgement of ours, so ServerStreamLimit
  // waits for real values.
  if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
    state->server_settings = true;
    return 0;
  }
  StreamState* stream = state->Find(frame->hd.stream_id);
  if (stream == nullptr) return 0;
  if (frame->hd.type == NGHTTP2_RST_STREAM) {
    stream->reset_by_server = true;
  } else if (frame->hd.type == NGHTTP2_HEADERS && (frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) != 0 &&
             !stream->head_given && stream->final_head) {
    stream->head_given = true;
    stream->head.append("\r\n");
    state->events->OnHead(frame->hd.stream_id, stream->head);
    stream->head.clear();
    stream->head.shrink_to_fit();
  }
  return 0;
}

int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                void* user_data) {
  State* state = Of(user_data);
  // The connection's window is credited at once: only the stream's own
  // window holds back an answer that waits for its turn.
  (void)nghttp2_session_consume_connection(session, length);
  // DATA before the final head, or for an unknown stream, is dropped, though its connection credit
  // was already given.
  StreamState* stream = state->Find(stream_id);
  if (stream == nullptr || !stream->head_given) return 0;
  state->events->OnData(stream_id, data, length);
  return 0;
}

int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
  State* state = Of(user_data);
  auto found = state->streams.find(stream_id);
  if (found == state->streams.end()) return 0;
  // Copied before erasing so that OnClose runs with the stream already gone and OpenStreams no
  // longer counts it.
  const StreamState stream = found->second;
  state->streams.erase(found);
  // The first matching check decides: a cancelled stream reads kHttp2Cancelled even if the server
  // reset it too, and REFUSED_STREAM reads kHttp2Refused, not kHttp2Reset.
  Http2End end = kHttp2Complete;
  if (stream.cancelled) {
    end = kHttp2Cancelled;
  } else if (stream.head_too_large) {
    end = kHttp2HeadTooLarge;
  } else if (error_code == NGHTTP2_REFUSED_STREAM) {
    end = kHttp2Refused;
  } else if (stream.reset_by_server) {
    end = kHttp2Reset;
  } else if (error_code != NGHTTP2_NO_ERROR || !stream.head_given) {
    end = kHttp2BadAnswer;
  }
  state->events->OnClose(stream_id, end);
  return 0;
}

// Null when the library cannot allocate; callbacks and option are deleted on every path once the
// session is made.
nghttp2_session* NewSession(State* state) {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return nullptr;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return nullptr;
  }
  // Windows are credited by what is read, not by what arrives.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // The library's own guards against floods and bombs, stated here so that
  // they hold whatever its defaults become.
  nghttp2_option_set_max_settings(option, 32);
  nghttp2_option_set_max_outbound_ack(option, 1000);
  nghttp2_option_set_stream_reset_rate_limit(option, 1000, 33);
  nghttp2_option_set_max_continuations(option, 8);
  nghttp2_option_set_max_reserved_remote_streams(option, 0);
  nghttp2_option_set_max_deflate_dynamic_table_size(option, 4096);
  nghttp2_session* session = nullptr;
  // state becomes the user data each callback turns back into a State through Of.
  const int rc = nghttp2_session_client_new2(&session, callbacks, state, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  return rc == 0 ? session : nullptr;
}

}  // namespace

// On any failure the State is freed and its destructor deletes the session, so a null result
// leaves nothing behind.
std::unique_ptr<Http2Session> Http2Session::Create(const Http2Limits& limits, Http2Events* events) {
  auto state = std::make_unique<State>();
  state->events = events;
  state->limits = limits;
  state->session = NewSession(state.get());
  if (state->session == nullptr) return nullptr;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 4096},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, limits.stream_window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(limits.max_header_list)},
  };
  // Stream 0 is the connection, so this raises the connection's receive window to
  // connection_window.
  if (nghttp2_submit_settings(state->session, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]) != 0 ||
      nghttp2_session_set_local_window_size(state->session, NGHTTP2_FLAG_NONE, 0,
                                            static_cast<int32_t>(limits.connection_window)) != 0) {
    return nullptr;
  }
  return std::unique_ptr<Http2Session>(new Http2Session(std::move(state)));
}

Http2Session::Http2Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Http2Session::~Http2Session() = default;

std::int32_t Http2Session::Submit(std::string_view request_text) {
  // A failed session or one that received GOAWAY starts no stream.
  if (state_->going_away || state_->failed) return -1;
  std::vector<Field> fields;
  if (!RequestFields(request_text, &fields)) return -1;
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (Field& field : fields) {
    // nva points into the strings held by fields, which must stay alive and unchanged until
    // nghttp2_submit_request returns.
    nva.push_back({reinterpret_cast<uint8_t*>(field.name.data()), reinterpret_cast<uint8_t*>(field.value.data()),
                   field.name.size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  const int32_t id = nghttp2_submit_request(state_->session, nullptr, nva.data(), nva.size(), nullptr, nullptr);
  if (id < 0) return -1;
  // Recorded only after the library accepted the request, since callbacks ignore ids not in
  // streams.
  state_->streams[id] = StreamState();
  return id;
}

int Http2Session::Receive(const std::uint8_t* data, std::size_t size) {
  if (state_->failed) return -1;
  // The callbacks run inside this call, so OnHead, OnData and OnClose fire before it returns.
  const ssize_t rc = nghttp2_session_mem_recv(state_->session, data, size);
  // A negative result is fatal and sticks: later Receive and Submit refuse, and GoingAway reports
  // true.
  if (rc < 0) {
    state_->failed = true;
    return -1;
  }
  return 0;
}

void Http2Session::TakeOutput(std::string* out) {
  for (;;) {
    const uint8_t* bytes = nullptr;
    // Each chunk stays valid only until the next call, so it is copied before looping; 0 means
    // nothing is left.
    const ssize_t n = nghttp2_session_mem_send(state_->session, &bytes);
    if (n <= 0) {
      if (n < 0) state_->failed = true;
      return;
    }
    out->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
}

void Http2Session::Consume(std::int32_t stream, std::size_t size) {
  // Ids already closed are ignored, so a Consume that arrives after OnClose does nothing.
  if (state_->Find(stream) != nullptr) (void)nghttp2_session_consume_stream(state_->session, stream, size);
}

void Http2Session::Reading(std::int32_t stream) {
  if (state_->Find(stream) == nullptr) return;
  (void)nghttp2_session_set_local_window_size(state_->session, NGHTTP2_FLAG_NONE, stream,
                                              static_cast<int32_t>(state_->limits.reading_window));
}

void Http2Session::Cancel(std::int32_t stream) {
  StreamState* state = state_->Find(stream);
  if (state == nullptr) return;
  // Marked before the reset is queued, so OnStreamClose reports kHttp2Cancelled whatever code the
  // close carries.
  state->cancelled = true;
  (void)nghttp2_submit_rst_stream(state_->session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
}

bool Http2Session::Alive() const {
  // The library wants neither to read nor to write once GOAWAY went both ways or a fatal error
  // occurred.
  return !state_->failed &&
         (nghttp2_session_want_read(state_->session) != 0 || nghttp2_session_want_write(state_->session) != 0);
}

bool Http2Session::GoingAway() const { return state_->going_away || state_->failed; }

std::uint32_t Http2Session::ServerStreamLimit() const {
  if (!state_->server_settings) return 1;
  return nghttp2_session_get_remote_settings(state_->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

std::size_t Http2Session::OpenStreams() const { return state_->streams.size(); }

std::string Http2RequestFields(std::string_view request_text) {
  std::vector<Field> fields;
  if (!RequestFields(request_text, &fields)) return std::string();
  std::string text;
  // Each field becomes "name: value" ended by a bare newline, in sending order.
  for (const Field& field : fields) text += field.name + ": " + field.value + "\n";
  return text;
}
