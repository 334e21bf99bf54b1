/*
 * Keeps the peers in a Redis store through Lua scripts, so that each decision is one atomic step
 * for every process sharing the store. A peer is a hash plus entries in sorted sets scored by
 * expiry second. login(), heard() and leave() are bursts of one call: callInOrder() lets
 * appendCall() write the arguments, run() sends them, and readAnswer() turns each answer into a
 * result. run() also reopens a missing connection, while wentDown() and answered() keep the down
 * state and the notices. m_lastNow is the clock for leaves, lookups and counts, which are given no
 * time, so logins, reports and expire() must keep it current.
 */
#include "server/src/RedisRegistry.h"

#include <hiredis.h>

#include <chrono>
#include <cstring>

#include "server/src/UpdateServer.h"

namespace nexlo::server {
namespace {

// A steady clock, so that setting the system's time neither stretches nor skips the wait before a
// reconnect. It is unrelated to the `now` in seconds that callers pass in and that the scripts
// compare.
int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connecting can block the service thread for up to the time-out, so run() tries it again only
// after this wait and fails at once in between.
constexpr int64_t kRetryIntervalMs = 1000;

// Helpers every script starts with. Endpoints are "a.b.c.d:port"; a peer's expiry second is
// its last-heard second plus the time-out, and an index member whose expiry is before `now` is
// gone. The peer hash itself expires by the store's own clock a second after that.
//
// The store's clock stands still while a script runs, and all calls of one run share `now`: so
// what one call of a run has done to a key needs no doing again in the same run (M remembers
// it): an index is given its time to live, cut of expired members and an application listed
// once, and counters are read once and added to once at the end. Every entry of a run in the
// indexes scored by expiry has the same score (now + timeout), so those entries wait and go in
// one write per index (W), before the index is next read, cut or removed from, and at the end.
constexpr const char* kPrelude = R"lua(
local P = 'nexlo:'
local M = {living = {}, cut = {}, apps = {}, counts = {}}
local W = {}
local function addrOf(e) return string.match(e, '^(.*):') end
local function netOf(e) return string.match(e, '^(%d+%.%d+%.%d+)%.') end
-- An index outlives its newest member by no more than that member does, so the index of an
-- address or a release nobody uses any more goes by itself.
local function living(key, ttl)
  if not M.living[key] and redis.call('EXPIRE', key, ttl) == 1 then M.living[key] = true end
end
local function settle(key)
  local w = W[key]
  if not w then return end
  W[key] = nil
  if #w.plain > 0 then redis.call('ZADD', key, unpack(w.plain)) end
  if #w.xx > 0 then redis.call('ZADD', key, 'XX', unpack(w.xx)) end
  living(key, w.ttl)
end
local function settleAll()
  for key in pairs(W) do settle(key) end
end
local function prune(key, now)
  settle(key)
  if M.cut[key] then return end
  redis.call('ZREMRANGEBYSCORE', key, '-inf', '(' .. now)
  M.cut[key] = true
  M.living[key] = nil
end
-- `e` expires from the index `key` at `deadline`, now + timeout (with flag 'XX' only when it is
-- there already); the index itself lives `ttl` seconds, the time-out and one.
local function index(key, deadline, e, ttl, flag)
  local w = W[key]
  if not w then
    w = {plain = {}, xx = {}, ttl = ttl}
    W[key] = w
  end
  local list = flag and w.xx or w.plain
  list[#list + 1] = deadline
  list[#list + 1] = e
end
-- A key emptied is gone with its time to live.
local function unindex(key, e)
  settle(key)
  redis.call('ZREM', key, e)
  M.living[key] = nil
end
-- INCR of `key` as this run sees it; the store's count is brought up to date by finish().
local function bump(key, ttl)
  local c = M.counts[key]
  if c then
    c.value, c.added = c.value + 1, c.added + 1
    return c.value
  end
  local value = redis.call('INCR', key)
  if value == 1 and ttl then redis.call('EXPIRE', key, ttl) end
  M.counts[key] = {value = value, added = 0}
  return value
end
local function finish()
  settleAll()
  for key, c in pairs(M.counts) do
    if c.added > 0 then redis.call('INCRBY', key, c.added) end
  end
end
local function drop(e, app)
  local pk = P .. 'peer:' .. e
  local f = redis.call('HMGET', pk, 'app', 'holds')
  for _, a in ipairs({app, f[1]}) do
    if a then
      unindex(P .. 'app:' .. a, e)
      unindex(P .. 'new:' .. a, e)
    end
  end
  if f[2] and f[2] ~= '' then unindex(P .. 'holders:' .. f[2], e) end
  unindex(P .. 'all', e)
  unindex(P .. 'addr:' .. (addrOf(e) or ''), e)
  unindex(P .. 'net:' .. (netOf(e) or ''), e)
  redis.call('DEL', pk)
end
local function alive(pk, app, now, timeout)
  local f = redis.call('HMGET', pk, 'app', 'holds', 'heard', 'confirmed')
  if not f[1] or f[1] ~= app or tonumber(f[3]) + timeout < now then return nil end
  return f
end
)lua";

// The calls of one burst, in order. ARGV: now, timeout, maxLogins, maxPeers, maxPerApp,
// maxPerAddress, maxPerNet, then the calls, each a letter and its fields:
//   L endpoint app holds local appVersion iniVersion natType confirmed ('1' or '0') drawFrom
//     drawCount: a login; {admission, {holders...}, {evicted...}} with the admission numbered
//     as Admission
//   H endpoint app what (0 keep-alive, 1 serving, 2 not serving) natType stop: a keep-alive or
//     status report; 1 when the peer is registered, 2 when it is for another application, else
//     0, and with stop '1' the run ends after a 0
//   V endpoint app now: a leave; 1 when the peer was registered, else 0
// Returns the answers of the calls run, in order; a call the store refused is an error there
// and the next ones run on, as they would have called on their own.
constexpr const char* kBurstScript = R"lua(
local now, timeout = tonumber(ARGV[1]), tonumber(ARGV[2])
-- Numbers as the store is given them, made once (Lua would print them for every call).
local nowText, deadline, ttl = ARGV[1], tostring(now + timeout), tostring(timeout + 1)
local maxLogins, maxPeers, maxApp = tonumber(ARGV[3]), tonumber(ARGV[4]), tonumber(ARGV[5])
local maxAddr, maxNet = tonumber(ARGV[6]), tonumber(ARGV[7])

local function login(ep, app, holds, loc, av, iv, nat, confirmed, drawFrom, drawCount)
  if bump(P .. 'load:' .. nowText, 10) > maxLogins then return {1, {}, {}} end
  local pk = P .. 'peer:' .. ep
  local old = redis.call('HMGET', pk, 'app', 'holds', 'heard', 'confirmed')
  local known = old[1] and tonumber(old[3]) + timeout >= now
  if old[1] and not known then drop(ep, old[1]) end
  local appKey, newKey, allKey = P .. 'app:' .. app, P .. 'new:' .. app, P .. 'all'
  local addrKey, netKey = P .. 'addr:' .. addrOf(ep), P .. 'net:' .. netOf(ep)
  local evicted = {}
  if not (known and old[1] == app) then
    if not known then
      prune(addrKey, now)
      if redis.call('ZCARD', addrKey) >= maxAddr then return {3, {}, {}} end
      prune(netKey, now)
      if redis.call('ZCARD', netKey) >= maxNet then return {4, {}, {}} end
    end
    settle(appKey)
    if not M.cut[appKey] then
      local gone = redis.call('ZRANGEBYSCORE', appKey, '-inf', '(' .. now)
      for _, g in ipairs(gone) do unindex(newKey, g) end
    end
    prune(appKey, now)
    prune(allKey, now)
    -- The newest unconfirmed entry gives way: a flood replaces only its own entries.
    while redis.call('ZCARD', appKey) >= maxApp or
          (not known and redis.call('ZCARD', allKey) >= maxPeers) do
      local newest = redis.call('ZRANGE', newKey, -1, -1)
      if #newest == 0 then return {2, {}, evicted} end
      unindex(newKey, newest[1])
      drop(newest[1], app)
      table.insert(evicted, newest[1])
    end
  end
  if known then
    if old[1] ~= app then
      drop(ep, old[1])
    else
      if old[2] and old[2] ~= '' then unindex(P .. 'holders:' .. old[2], ep) end
    end
  end
  local n = bump(P .. 'logins')
  local serving = '0'
  if holds ~= '' then serving = '1' end
  redis.call('HSET', pk, 'app', app, 'holds', holds, 'local', loc, 'av', av, 'iv', iv,
             'nat', nat, 'serving', serving, 'confirmed', confirmed, 'heard', nowText)
  redis.call('EXPIRE', pk, ttl)
  for _, key in ipairs({allKey, appKey, addrKey, netKey}) do index(key, deadline, ep, ttl) end
  if confirmed == '1' then
    -- Only unconfirmed peers are numbered.
    if not (known and old[1] == app and old[4] == '1') then unindex(newKey, ep) end
    if holds ~= '' then index(P .. 'holders:' .. holds, deadline, ep, ttl) end
  else
    redis.call('ZADD', newKey, n, ep)
    living(newKey, ttl)
  end
  if not M.apps[app] then
    redis.call('SADD', P .. 'apps', app)
    M.apps[app] = true
  end

  local holders = {}
  if drawCount > 0 and drawFrom ~= '' then
    local hk = P .. 'holders:' .. drawFrom
    prune(hk, now)
    -- The login itself is never among the holders it is offered. Among many holders, picks
    -- that may repeat spare the store a table of its own; a repeat is dropped and made up.
    if redis.call('ZCARD', hk) <= 4 * drawCount then
      for _, h in ipairs(redis.call('ZRANDMEMBER', hk, drawCount)) do
        if h ~= ep then table.insert(holders, h) end
      end
    else
      local seen = {}
      while #holders < drawCount do
        for _, h in ipairs(redis.call('ZRANDMEMBER', hk, #holders - drawCount)) do
          if h ~= ep and not seen[h] and #holders < drawCount then
            seen[h] = true
            table.insert(holders, h)
          end
        end
      end
    end
  end
  return {0, holders, evicted}
end

local function heard(ep, app, what, nat)
  local pk = P .. 'peer:' .. ep
  local f = alive(pk, app, now, timeout)
  if not f then
    local other = redis.call('HMGET', pk, 'app', 'heard')
    if other[1] and tonumber(other[2]) + timeout >= now then return 2 end
    return 0
  end
  -- A plain keep-alive means the engine has stopped serving (its leave was lost); only a peer
  -- that has shown its address is offered.
  local serving = what == 1 and f[2] ~= ''
  if what ~= 0 then
    redis.call('HSET', pk, 'heard', nowText, 'nat', nat, 'serving', serving and '1' or '0')
  else
    redis.call('HSET', pk, 'heard', nowText, 'serving', '0')
  end
  redis.call('EXPIRE', pk, ttl)
  for _, key in ipairs({P .. 'all', P .. 'app:' .. app, P .. 'addr:' .. addrOf(ep),
                        P .. 'net:' .. netOf(ep)}) do
    index(key, deadline, ep, ttl, 'XX')
  end
  if f[2] ~= '' then
    if serving and f[4] == '1' then
      index(P .. 'holders:' .. f[2], deadline, ep, ttl)
    else
      unindex(P .. 'holders:' .. f[2], ep)
    end
  end
  return 1
end

local function leave(ep, app, at)
  if not alive(P .. 'peer:' .. ep, app, at, timeout) then return 0 end
  drop(ep, app)
  return 1
end

local answers = {}
local i = 8
while i <= #ARGV do
  local kind, ok, answer, stop = ARGV[i], false, nil, false
  if kind == 'L' then
    ok, answer = pcall(login, ARGV[i + 1], ARGV[i + 2], ARGV[i + 3], ARGV[i + 4], ARGV[i + 5],
                       ARGV[i + 6], ARGV[i + 7], ARGV[i + 8], ARGV[i + 9], tonumber(ARGV[i + 10]))
    i = i + 11
  elseif kind == 'H' then
    ok, answer = pcall(heard, ARGV[i + 1], ARGV[i + 2], tonumber(ARGV[i + 3]), ARGV[i + 4])
    stop = ARGV[i + 5] == '1'
    i = i + 6
  else
    ok, answer = pcall(leave, ARGV[i + 1], ARGV[i + 2], tonumber(ARGV[i + 3]))
    i = i + 4
  end
  if not ok then
    answer = {err = type(answer) == 'table' and answer.err or tostring(answer)}
  end
  table.insert(answers, answer)
  if ok and stop and answer == 0 then break end
end
finish()
return answers
)lua";

// ARGV: the published applications. Peers of every other application leave.
constexpr const char* kKeepOnlyScript = R"lua(
local keep = {}
for _, a in ipairs(ARGV) do keep[a] = true end
for _, a in ipairs(redis.call('SMEMBERS', P .. 'apps')) do
  if not keep[a] then
    for _, e in ipairs(redis.call('ZRANGE', P .. 'app:' .. a, 0, -1)) do drop(e, a) end
    redis.call('DEL', P .. 'app:' .. a, P .. 'new:' .. a)
    redis.call('SREM', P .. 'apps', a)
  end
end
return 1
)lua";

// ARGV: key (under the prefix), now. The members that have not expired.
constexpr const char* kCountScript = R"lua(
local key = P .. ARGV[1]
prune(key, tonumber(ARGV[2]))
return redis.call('ZCARD', key)
)lua";

// The order is a contract: open() stores the digest of kScripts[i] in m_shas[i], and run() picks
// it by the Script value, so this list, kScriptHeads and that enumeration must stay in step.
const char* const kScripts[] = {kBurstScript, kKeepOnlyScript, kCountScript};
// The burst's script is one that writes: a store out of memory refuses a run of it whole, as it
// refuses each call of it alone, rather than letting a run's calls through once one has written.
const char* const kScriptHeads[] = {"#!lua\n", "", ""};

// Script arguments travel as text; the Lua side turns them back with tonumber where it calculates
// with them.
std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string EndpointKey(const PeerAddress& endpoint) {
    return EndpointText(endpoint);
}

// Reads a list of endpoints out of a script's answer, keeping its order. An entry that is no
// string or does not parse is left out, so the result can be shorter than the list.
std::vector<PeerAddress> Endpoints(const redisReply* list) {
    std::vector<PeerAddress> endpoints;
    // Also covers an answer whose part has an unexpected type: it counts as an empty list, not as
    // an error.
    if (list == nullptr || list->type != REDIS_REPLY_ARRAY)
        return endpoints;
    for (std::size_t i = 0; i < list->elements; ++i) {
        const redisReply* item = list->element[i];
        PeerAddress endpoint;
        if (item->type == REDIS_REPLY_STRING &&
            ParseEndpointText(std::string_view(item->str, item->len), endpoint)) {
            endpoints.push_back(endpoint);
        }
    }
    return endpoints;
}

}  // namespace

// Frees the reply with all its nested elements, so whatever is kept from a reply must be copied
// before its Reply goes out of scope.
void RedisRegistry::ReplyDeleter::operator()(redisReply* reply) const {
    freeReplyObject(reply);
}

// Does not connect yet: connect() does, or run() when it finds no connection.
RedisRegistry::RedisRegistry(RegistryAddress address, RegistryLimits limits, int timeoutMs)
    : m_address(std::move(address)), m_limits(limits), m_timeoutMs(timeoutMs) {}

RedisRegistry::~RedisRegistry() {
    close();
}

// Can be called repeatedly, since the pointer is cleared. A null m_context is also the sign by
// which run() knows that it has to reconnect.
void RedisRegistry::close() {
    if (m_context != nullptr)
        redisFree(m_context);
    m_context = nullptr;
}

// The first attempt, whose failure is reported through `error` instead of a notice. As m_down is
// set here, later failures add no "does not answer" line, but the first answer does add "answers
// again".
bool RedisRegistry::connect(std::string& error) {
    if (open(error))
        return true;
    m_down = true;
    // Without this, the first call after a failed start would try to connect again at once and
    // could block for another time-out.
    m_retryAt = MonotonicMs() + kRetryIntervalMs;
    return false;
}

// Makes a connection ready for run(): connected, on the right database, with all scripts loaded.
// On failure nothing stays open and `error` says why. m_down is left as it is, because only an
// answered call ends an outage.
bool RedisRegistry::open(std::string& error) {
    // run() also comes here with a connection still open, when the store has forgotten the
    // scripts; the old one must be freed before its pointer is overwritten.
    close();
    // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    const timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    m_context = redisConnectWithTimeout(m_address.host.c_str(), m_address.port, timeout);
    // Takes the reason as a string of its own, because the text may come from the context that
    // close() frees.
    auto fail = [&](const std::string& why) {
        error = "the peer registry " + RegistryUrlText(m_address) + " cannot be used: " + why;
        close();
        return false;
    };
    // hiredis returns null only when it cannot allocate a context; a failed connection comes back
    // as a context with `err` set, which the next test catches.
    if (m_context == nullptr)
        return fail("out of memory");
    if (m_context->err != 0)
        return fail(m_context->errstr);
    // The time-out given above covers connecting only; this one limits the wait for each command's
    // answer, and so how long a call can hold up the service thread.
    redisSetTimeout(m_context, timeout);
    // The chosen database belongs to the connection, so it has to be selected anew on every open,
    // before any key is touched.
    Reply selected(
        static_cast<redisReply*>(redisCommand(m_context, "SELECT %d", m_address.database)));
    // A null reply means that the connection failed, and the reason is in the context; an error
    // reply carries the store's own text.
    if (!selected || selected->type == REDIS_REPLY_ERROR) {
        return fail(selected ? std::string(selected->str, selected->len)
                             : std::string(m_context->errstr));
    }
    // Loading a script the store already knows does no harm and gives the same digest, so several
    // processes can do this side by side.
    for (int i = 0; i < kScriptCount; ++i) {
        // The head has to come first, since Redis reads "#!lua" only at the very start of a
        // script. The prelude follows, because the scripts use its local functions.
        const std::string source = std::string(kScriptHeads[i]) + kPrelude + kScripts[i];
        // Sent with its length (%b), so that the source is passed on as it is and not read as a
        // format.
        Reply loaded(static_cast<redisReply*>(
            redisCommand(m_context, "SCRIPT LOAD %b", source.data(), source.size())));
        if (!loaded || loaded->type != REDIS_REPLY_STRING) {
            return fail(loaded && loaded->type == REDIS_REPLY_ERROR
                            ? std::string(loaded->str, loaded->len)
                            : std::string(m_context->errstr));
        }
        // The digest by which EVALSHA names the script, so that a call does not have to send the
        // whole source.
        m_shas[i].assign(loaded->str, loaded->len);
    }
    return true;
}

// Notes one failure. Every failure counts in m_errors, but only the first of an outage adds a line
// to log, so a long outage does not flood the log.
void RedisRegistry::wentDown(const std::string& why) {
    ++m_errors;
    if (!m_down) {
        m_notices.push_back("the peer registry " + RegistryUrlText(m_address) +
                            " does not answer (" + why +
                            "); logins are answered busy until it is back");
    }
    m_down = true;
    // Matters only once the connection is closed. After an error reply it stays open, and the next
    // call is sent without waiting.
    m_retryAt = MonotonicMs() + kRetryIntervalMs;
}

// Runs one script and returns its reply, or null when the store gave none or refused the run; the
// failure has then been noted already, except during the retry wait. `calls` is the number of
// registry calls the run stands for, used to count a refusal.
RedisRegistry::Reply RedisRegistry::run(Script script, const std::vector<std::string>& args,
                                        std::size_t calls) {
    if (m_context == nullptr) {
        // Calls during the wait fail without being counted as errors: the failure that started the
        // wait was counted.
        if (MonotonicMs() < m_retryAt)
            return nullptr;
        std::string why;
        if (!open(why)) {
            wentDown(why);
            return nullptr;
        }
    }
    // "0" says that no key names follow, so everything after it reaches the script as ARGV. The
    // digest is read only here, after open() may have filled it in.
    std::vector<const char*> argv = {"EVALSHA", m_shas[script].c_str(), "0"};
    // The lengths of "EVALSHA", the digest and "0", in step with argv. With explicit lengths an
    // argument may be empty or hold any bytes.
    std::vector<std::size_t> lengths = {7, m_shas[script].size(), 1};
    for (const std::string& arg : args) {
        // Only pointers are kept, so `args` must stay unchanged until the command has been sent.
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    // The second pass exists only for a store that had lost its scripts; a second NOSCRIPT is
    // treated like any other error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Reply reply(static_cast<redisReply*>(redisCommandArgv(
            m_context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
        if (!reply) {
            // Time-out or lost connection: a late answer would be read as the next one's.
            const std::string why = m_context->errstr;
            // The reason was copied first, since close() frees the context that holds it.
            close();
            wentDown(why);
            return nullptr;
        }
        if (reply->type == REDIS_REPLY_ERROR) {
            const std::string why(reply->str, reply->len);
            // A restarted store has forgotten the scripts: load them again, once.
            if (attempt == 0 && why.rfind("NOSCRIPT", 0) == 0) {
                std::string error;
                if (open(error))
                    continue;
                wentDown(error);
                return nullptr;
            }
            // Each of the calls would have been refused on its own.
            for (std::size_t i = 0; i < calls; ++i)
                wentDown(why);
            return nullptr;
        }
        // Ends an outage as soon as the store runs a script again, even if single calls inside the
        // reply turn out to be errors; readAnswer() notes those one by one.
        answered();
        return reply;
    }
    return nullptr;
}

// Counterpart of wentDown(): adds its line only when an outage ends, so normal calls cost a single
// test.
void RedisRegistry::answered() {
    if (m_down) {
        m_down = false;
        m_notices.push_back("the peer registry " + RegistryUrlText(m_address) + " answers again");
    }
}

// Writes one call as the burst script reads it. The script steps on by a fixed count, 11 arguments
// for L, 6 for H and 4 for V, letter included; a field added here alone would shift every call
// after it.
void RedisRegistry::appendCall(const RegistryCall& call, int64_t leaveNow,
                               std::vector<std::string>& args) const {
    switch (call.kind) {
        case RegistryCall::Kind::Login: {
            const LoginRequest& request = call.login;
            const PeerRecord& record = request.record;
            args.insert(args.end(),
                        {"L", EndpointKey(request.endpoint), record.app, record.holds,
                         EndpointKey(record.local), record.appVersion, record.iniVersion,
                         Number(record.natType), record.confirmed ? "1" : "0", request.drawFrom,
                         Number(static_cast<int64_t>(request.drawCount))});
            return;
        }
        case RegistryCall::Kind::Heard: {
            // Spelled out, so that the script's codes do not depend on the order of the
            // enumeration. With code 0 the script leaves the stored NAT type as it is, whatever is
            // sent along.
            const int code = call.what == Heard::KeepAlive ? 0
                             : call.what == Heard::Serving ? 1
                                                           : 2;
            args.insert(args.end(), {"H", EndpointKey(call.endpoint), *call.app, Number(code),
                                     Number(call.natType), call.rejoins ? "1" : "0"});
            return;
        }
        case RegistryCall::Kind::Leave:
            // A leave carries its own time, because the one shared by the whole run may be later
            // than the time this leave has to be judged by.
            args.insert(args.end(), {"V", EndpointKey(call.endpoint), *call.app, Number(leaveNow)});
            return;
    }
}

// Turns the script's answer to one call into its result. A null `answer` means that the run gave
// none; run() or callInOrder() has dealt with that, so nothing is counted again here.
void RedisRegistry::readAnswer(const redisReply* answer, RegistryCall& call) {
    // One call can fail while the others of its burst succeed. The error is counted here, then
    // handled below as if no answer had come.
    if (answer != nullptr && answer->type == REDIS_REPLY_ERROR) {
        wentDown(std::string(answer->str, answer->len));
        answer = nullptr;
    } else if (answer != nullptr) {
        answered();
    }
    // The script answers 1 for a registered peer. 2 has a meaning only for Heard, so from a leave
    // it would count as Unknown, like 0.
    if (call.kind != RegistryCall::Kind::Login) {
        if (answer == nullptr)
            call.result = RegistryResult::Down;
        else if (answer->type == REDIS_REPLY_INTEGER && answer->integer == 1)
            call.result = RegistryResult::Done;
        else if (call.kind == RegistryCall::Kind::Heard && answer->type == REDIS_REPLY_INTEGER &&
                 answer->integer == 2)
            call.result = RegistryResult::OtherApp;
        else
            call.result = RegistryResult::Unknown;
        return;
    }
    LoginAnswer& login = call.answer;
    // Clears what an earlier use of the call may have left, so that a refused login brings no old
    // holders or evicted peers.
    login = LoginAnswer{};
    // A login's answer is {admission, holders, evicted}. The number is checked before it is cast:
    // SourceBusy (6) lies beyond the limit, because the server decides it without asking the
    // store.
    if (answer == nullptr || answer->type != REDIS_REPLY_ARRAY || answer->elements != 3 ||
        answer->element[0]->type != REDIS_REPLY_INTEGER || answer->element[0]->integer < 0 ||
        answer->element[0]->integer > static_cast<long long>(Admission::RegistryDown)) {
        if (answer != nullptr)
            wentDown("unexpected answer to a login");
        login.admission = Admission::RegistryDown;
        return;
    }
    login.admission = static_cast<Admission>(answer->element[0]->integer);
    login.holders = Endpoints(answer->element[1]);
    // Holds the caller's bound whatever the store returns: with a drawCount of 4, a fifth holder
    // is cut off.
    if (login.holders.size() > call.login.drawCount)
        login.holders.resize(call.login.drawCount);
    login.evicted = Endpoints(answer->element[2]);
}

// Sends calls[first] and all after it as one script run. The script may stop early, after a Heard
// marked `rejoins` whose peer is unknown; the returned index then tells the caller where to go on
// once it has registered that peer.
std::size_t RedisRegistry::callInOrder(std::vector<RegistryCall>& calls, std::size_t first,
                                       int64_t now) {
    if (first >= calls.size())
        return calls.size();
    // Seven values in the order of ARGV[1] to ARGV[7]; the script looks for the first call at
    // ARGV[8].
    std::vector<std::string> args = {Number(now),
                                     Number(m_limits.peerTimeout),
                                     Number(m_limits.maxLoginsPerSecond),
                                     Number(m_limits.maxPeers),
                                     Number(m_limits.maxPeersPerApp),
                                     Number(m_limits.maxPeersPerAddress),
                                     Number(m_limits.maxPeersPerPrefix)};
    // A leave is judged by the clock as the calls before it last saw it.
    int64_t seen = m_lastNow;
    // With m_lastNow 1000, now 1005 and the calls Leave, Heard, Leave, the leaves are sent with
    // 1000 and 1005. At a time-out of 120 s, a peer last heard at 882 is valid until 1002: the
    // first leave would find it, the second would not.
    for (std::size_t i = first; i < calls.size(); ++i) {
        appendCall(calls[i], seen, args);
        if (calls[i].kind != RegistryCall::Kind::Leave)
            seen = now;
    }
    Reply reply = run(kBurst, args, calls.size() - first);
    // Never more than the calls sent, so the loop below stays inside both the reply and `calls`.
    const std::size_t answers = reply && reply->type == REDIS_REPLY_ARRAY
                                    ? std::min(reply->elements, calls.size() - first)
                                    : 0;
    // At least one call was sent, so an empty reply or one that is no array is a failure. A null
    // reply was noted by run().
    if (reply && answers == 0)
        wentDown("unexpected answer to the calls of a burst");
    // Without answers every call is down, as each would have been on its own.
    const std::size_t end = answers == 0 ? calls.size() : first + answers;
    for (std::size_t i = first; i < end; ++i) {
        readAnswer(answers == 0 ? nullptr : reply->element[i - first], calls[i]);
        // Moves the clock only for calls that were reached; those after an early stop get their
        // turn in the next run.
        if (calls[i].kind != RegistryCall::Kind::Leave)
            m_lastNow = now;
    }
    return end;
}

// A burst of one. The request is copied into the call and the answer moved out of it.
void RedisRegistry::login(const LoginRequest& request, int64_t now, LoginAnswer& answer) {
    std::vector<RegistryCall> calls(1);
    calls[0].kind = RegistryCall::Kind::Login;
    calls[0].login = request;
    callInOrder(calls, 0, now);
    answer = std::move(calls[0].answer);
}

RegistryResult RedisRegistry::heard(const PeerAddress& endpoint, const std::string& app, Heard what,
                                    uint8_t natType, int64_t now) {
    std::vector<RegistryCall> calls(1);
    calls[0].kind = RegistryCall::Kind::Heard;
    calls[0].endpoint = endpoint;
    // Only the address is kept, which is enough because callInOrder() returns before `app` can go
    // away.
    calls[0].app = &app;
    calls[0].what = what;
    calls[0].natType = natType;
    callInOrder(calls, 0, now);
    return calls[0].result;
}

// Leaves come without a time, so the last one seen decides whether the peer still counts as
// registered. If it has expired by then, the result is Unknown.
RegistryResult RedisRegistry::leave(const PeerAddress& endpoint, const std::string& app) {
    std::vector<RegistryCall> calls(1);
    calls[0].kind = RegistryCall::Kind::Leave;
    calls[0].endpoint = endpoint;
    calls[0].app = &app;
    callInOrder(calls, 0, m_lastNow);
    return calls[0].result;
}

// Reports no expired peers. The call still matters while no logins or reports come in, since it
// moves the clock for leave(), find() and the counts.
void RedisRegistry::expire(int64_t now, std::vector<ExpiredPeer>&) {
    // Peer hashes expire by themselves and the indexes are cut when they are used.
    m_lastNow = now;
}

// The names go to the script as they are; with an empty list, every application the store has
// listed is cleared. A failure shows only in the error count and the notices.
void RedisRegistry::keepOnly(const std::vector<std::string>& apps) {
    run(kKeepOnly, apps);
}

// Reads the peer's hash directly, without a script. It does not reconnect and counts no error when
// there is no answer. `record` may be filled in even when the result is false, for a peer that has
// timed out.
bool RedisRegistry::find(const PeerAddress& endpoint, PeerRecord& record) {
    if (m_context == nullptr)
        return false;
    // Must match the key the scripts build from their prefix P and 'peer:'.
    const std::string key = "nexlo:peer:" + EndpointKey(endpoint);
    Reply reply(
        static_cast<redisReply*>(redisCommand(m_context, "HGETALL %b", key.data(), key.size())));
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0)
        return false;
    record = PeerRecord{};
    // HGETALL returns names and values in turn, so the loop goes in pairs and ignores a last name
    // without a value. Fields that are absent keep their defaults.
    for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
        if (reply->element[i]->type != REDIS_REPLY_STRING ||
            reply->element[i + 1]->type != REDIS_REPLY_STRING) {
            continue;
        }
        const std::string_view name(reply->element[i]->str, reply->element[i]->len);
        const std::string value(reply->element[i + 1]->str, reply->element[i + 1]->len);
        if (name == "app") {
            record.app = value;
        } else if (name == "holds") {
            record.holds = value;
        } else if (name == "local") {
            ParseEndpointText(value, record.local);
        } else if (name == "av") {
            record.appVersion = value;
        } else if (name == "iv") {
            record.iniVersion = value;
        } else if (name == "nat") {
            record.natType = static_cast<uint8_t>(std::atoi(value.c_str()));
        } else if (name == "serving") {
            record.serving = value == "1";
        } else if (name == "confirmed") {
            record.confirmed = value == "1";
        } else if (name == "heard") {
            record.lastHeard = std::atoll(value.c_str());
        }
    }
    // The hash outlives the time-out by a second, so its presence is not enough. At 120 s, a peer
    // heard at 1000 is found up to 1120 and no longer at 1121, the same limit as in the scripts.
    return m_lastNow - record.lastHeard <= m_limits.peerTimeout;
}

// Counts the members of one index, named without the prefix. The script first removes the expired
// ones, so this query also writes to the store. On failure `count` is 0 and the result false.
bool RedisRegistry::count(const std::string& key, std::size_t& count) {
    count = 0;
    Reply reply = run(kCount, {key, Number(m_lastNow)});
    if (!reply || reply->type != REDIS_REPLY_INTEGER)
        return false;
    count = static_cast<std::size_t>(reply->integer);
    return true;
}

// Counts confirmed and unconfirmed peers alike. `this->` is needed because the parameter hides the
// method of the same name.
bool RedisRegistry::peerCount(std::size_t& count) {
    return this->count("all", count);
}

bool RedisRegistry::peerCount(const std::string& app, std::size_t& count) {
    return this->count("app:" + app, count);
}

// Counts only peers that can be offered: the scripts enter a peer in this index only when it is
// confirmed and serving, and take it out when it stops.
bool RedisRegistry::holderCount(const std::string& releaseKey, std::size_t& count) {
    return this->count("holders:" + releaseKey, count);
}

void RedisRegistry::takeNotices(std::vector<std::string>& lines) {
    for (std::string& line : m_notices)
        lines.push_back(std::move(line));
    // Moving leaves emptied strings behind; without this they would be handed out again as lines
    // on the next call.
    m_notices.clear();
}

}  // namespace nexlo::server
