#include "server/src/RedisRegistry.h"

#include <hiredis.h>

#include <chrono>
#include <cstring>

#include "server/src/UpdateServer.h"

namespace nexlo::server {
namespace {

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kRetryIntervalMs = 1000;

// Helpers every script starts with. Endpoints are "a.b.c.d:port"; a peer's expiry second is
// its last-heard second plus the time-out, and an index member whose expiry is before `now` is
// gone. The peer hash itself expires by the store's own clock a second after that.
constexpr const char* kPrelude = R"lua(
local P = 'nexlo:'
local function addrOf(e) return string.match(e, '^(.*):') end
local function netOf(e) return string.match(e, '^(%d+%.%d+%.%d+)%.') end
local function prune(key, now) redis.call('ZREMRANGEBYSCORE', key, '-inf', '(' .. now) end
-- An index outlives its newest member by no more than that member does, so the index of an
-- address or a release nobody uses any more goes by itself.
local function index(key, score, e, timeout, flag)
  if flag then redis.call('ZADD', key, flag, score, e) else redis.call('ZADD', key, score, e) end
  redis.call('EXPIRE', key, timeout + 1)
end
local function drop(e, app)
  local pk = P .. 'peer:' .. e
  local f = redis.call('HMGET', pk, 'app', 'holds')
  for _, a in ipairs({app, f[1]}) do
    if a then
      redis.call('ZREM', P .. 'app:' .. a, e)
      redis.call('ZREM', P .. 'new:' .. a, e)
    end
  end
  if f[2] and f[2] ~= '' then redis.call('ZREM', P .. 'holders:' .. f[2], e) end
  redis.call('ZREM', P .. 'all', e)
  redis.call('ZREM', P .. 'addr:' .. (addrOf(e) or ''), e)
  redis.call('ZREM', P .. 'net:' .. (netOf(e) or ''), e)
  redis.call('DEL', pk)
end
local function alive(pk, app, now, timeout)
  local f = redis.call('HMGET', pk, 'app', 'holds', 'heard', 'confirmed')
  if not f[1] or f[1] ~= app or tonumber(f[3]) + timeout < now then return nil end
  return f
end
)lua";

// ARGV: endpoint, app, holds, local, appVersion, iniVersion, natType, now, timeout, maxLogins,
// maxPeers, maxPerApp, maxPerAddress, maxPerNet, drawFrom, drawCount, confirmed ('1' or '0').
// Returns {admission, {holders...}, {evicted...}} with the admission numbered as Admission.
constexpr const char* kLoginScript = R"lua(
local ep, app, holds, loc, av, iv, nat = ARGV[1], ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6], ARGV[7]
local now, timeout = tonumber(ARGV[8]), tonumber(ARGV[9])
local maxLogins, maxPeers, maxApp = tonumber(ARGV[10]), tonumber(ARGV[11]), tonumber(ARGV[12])
local maxAddr, maxNet = tonumber(ARGV[13]), tonumber(ARGV[14])
local drawFrom, drawCount = ARGV[15], tonumber(ARGV[16])
local confirmed = ARGV[17]
local loadKey = P .. 'load:' .. now
local load = redis.call('INCR', loadKey)
if load == 1 then redis.call('EXPIRE', loadKey, 10) end
if load > maxLogins then return {1, {}, {}} end

local pk = P .. 'peer:' .. ep
local old = redis.call('HMGET', pk, 'app', 'holds', 'heard')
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
  local gone = redis.call('ZRANGEBYSCORE', appKey, '-inf', '(' .. now)
  for _, g in ipairs(gone) do redis.call('ZREM', newKey, g) end
  prune(appKey, now)
  prune(allKey, now)
  -- The newest unconfirmed entry gives way: a flood replaces only its own entries.
  while redis.call('ZCARD', appKey) >= maxApp or
        (not known and redis.call('ZCARD', allKey) >= maxPeers) do
    local newest = redis.call('ZRANGE', newKey, -1, -1)
    if #newest == 0 then return {2, {}, evicted} end
    redis.call('ZREM', newKey, newest[1])
    drop(newest[1], app)
    table.insert(evicted, newest[1])
  end
end
if known then
  if old[1] ~= app then
    drop(ep, old[1])
  else
    if old[2] and old[2] ~= '' then redis.call('ZREM', P .. 'holders:' .. old[2], ep) end
  end
end
local n = redis.call('INCR', P .. 'logins')
local deadline = now + timeout
local serving = '0'
if holds ~= '' then serving = '1' end
redis.call('HSET', pk, 'app', app, 'holds', holds, 'local', loc, 'av', av, 'iv', iv,
           'nat', nat, 'serving', serving, 'confirmed', confirmed, 'heard', now)
redis.call('EXPIRE', pk, timeout + 1)
for _, key in ipairs({allKey, appKey, addrKey, netKey}) do index(key, deadline, ep, timeout) end
if confirmed == '1' then
  redis.call('ZREM', newKey, ep)
  if holds ~= '' then index(P .. 'holders:' .. holds, deadline, ep, timeout) end
else
  index(newKey, n, ep, timeout)
end
redis.call('SADD', P .. 'apps', app)

local holders = {}
if drawCount > 0 and drawFrom ~= '' then
  local hk = P .. 'holders:' .. drawFrom
  prune(hk, now)
  for _, h in ipairs(redis.call('ZRANDMEMBER', hk, drawCount + 1)) do
    if h ~= ep and #holders < drawCount then table.insert(holders, h) end
  end
end
return {0, holders, evicted}
)lua";

// ARGV: endpoint, app, what (0 keep-alive, 1 serving, 2 not serving), natType, now, timeout.
// Returns 1 when the peer is registered, 2 when it is registered for another application, else 0.
constexpr const char* kHeardScript = R"lua(
local ep, app, what, nat = ARGV[1], ARGV[2], tonumber(ARGV[3]), ARGV[4]
local now, timeout = tonumber(ARGV[5]), tonumber(ARGV[6])
local pk = P .. 'peer:' .. ep
local f = alive(pk, app, now, timeout)
if not f then
  local other = redis.call('HMGET', pk, 'app', 'heard')
  if other[1] and tonumber(other[2]) + timeout >= now then return 2 end
  return 0
end
local deadline = now + timeout
redis.call('HSET', pk, 'heard', now)
if what ~= 0 then redis.call('HSET', pk, 'nat', nat) end
redis.call('EXPIRE', pk, timeout + 1)
for _, key in ipairs({P .. 'all', P .. 'app:' .. app, P .. 'addr:' .. addrOf(ep),
                      P .. 'net:' .. netOf(ep)}) do
  index(key, deadline, ep, timeout, 'XX')
end
-- A plain keep-alive means the engine has stopped serving (its leave was lost); only a peer
-- that has shown its address is offered.
local serving = what == 1 and f[2] ~= ''
redis.call('HSET', pk, 'serving', serving and '1' or '0')
if f[2] ~= '' then
  if serving and f[4] == '1' then
    index(P .. 'holders:' .. f[2], deadline, ep, timeout)
  else
    redis.call('ZREM', P .. 'holders:' .. f[2], ep)
  end
end
return 1
)lua";

// ARGV: endpoint, app, now, timeout. Returns 1 when the peer was registered.
constexpr const char* kLeaveScript = R"lua(
local ep, app = ARGV[1], ARGV[2]
if not alive(P .. 'peer:' .. ep, app, tonumber(ARGV[3]), tonumber(ARGV[4])) then return 0 end
drop(ep, app)
return 1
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

const char* const kScripts[] = {kLoginScript, kHeardScript, kLeaveScript, kKeepOnlyScript,
                                kCountScript};

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string EndpointKey(const PeerAddress& endpoint) {
    return EndpointText(endpoint);
}

std::vector<PeerAddress> Endpoints(const redisReply* list) {
    std::vector<PeerAddress> endpoints;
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

void RedisRegistry::ReplyDeleter::operator()(redisReply* reply) const {
    freeReplyObject(reply);
}

RedisRegistry::RedisRegistry(RegistryAddress address, RegistryLimits limits, int timeoutMs)
    : m_address(std::move(address)), m_limits(limits), m_timeoutMs(timeoutMs) {}

RedisRegistry::~RedisRegistry() {
    close();
}

void RedisRegistry::close() {
    if (m_context != nullptr)
        redisFree(m_context);
    m_context = nullptr;
}

bool RedisRegistry::connect(std::string& error) {
    if (open(error))
        return true;
    m_down = true;
    m_retryAt = MonotonicMs() + kRetryIntervalMs;
    return false;
}

bool RedisRegistry::open(std::string& error) {
    close();
    const timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    m_context = redisConnectWithTimeout(m_address.host.c_str(), m_address.port, timeout);
    auto fail = [&](const std::string& why) {
        error = "the peer registry " + RegistryUrlText(m_address) + " cannot be used: " + why;
        close();
        return false;
    };
    if (m_context == nullptr)
        return fail("out of memory");
    if (m_context->err != 0)
        return fail(m_context->errstr);
    redisSetTimeout(m_context, timeout);
    Reply selected(
        static_cast<redisReply*>(redisCommand(m_context, "SELECT %d", m_address.database)));
    if (!selected || selected->type == REDIS_REPLY_ERROR) {
        return fail(selected ? std::string(selected->str, selected->len)
                             : std::string(m_context->errstr));
    }
    for (int i = 0; i < kScriptCount; ++i) {
        const std::string source = std::string(kPrelude) + kScripts[i];
        Reply loaded(static_cast<redisReply*>(
            redisCommand(m_context, "SCRIPT LOAD %b", source.data(), source.size())));
        if (!loaded || loaded->type != REDIS_REPLY_STRING) {
            return fail(loaded && loaded->type == REDIS_REPLY_ERROR
                            ? std::string(loaded->str, loaded->len)
                            : std::string(m_context->errstr));
        }
        m_shas[i].assign(loaded->str, loaded->len);
    }
    return true;
}

void RedisRegistry::wentDown(const std::string& why) {
    ++m_errors;
    if (!m_down) {
        m_notices.push_back("the peer registry " + RegistryUrlText(m_address) +
                            " does not answer (" + why +
                            "); logins are answered busy until it is back");
    }
    m_down = true;
    m_retryAt = MonotonicMs() + kRetryIntervalMs;
}

RedisRegistry::Reply RedisRegistry::run(Script script, const std::vector<std::string>& args) {
    if (m_context == nullptr) {
        if (MonotonicMs() < m_retryAt)
            return nullptr;
        std::string why;
        if (!open(why)) {
            wentDown(why);
            return nullptr;
        }
    }
    std::vector<const char*> argv = {"EVALSHA", m_shas[script].c_str(), "0"};
    std::vector<std::size_t> lengths = {7, m_shas[script].size(), 1};
    for (const std::string& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Reply reply(static_cast<redisReply*>(redisCommandArgv(
            m_context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
        if (!reply) {
            // Time-out or lost connection: a late answer would be read as the next one's.
            const std::string why = m_context->errstr;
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
            wentDown(why);
            return nullptr;
        }
        if (m_down) {
            m_down = false;
            m_notices.push_back("the peer registry " + RegistryUrlText(m_address) +
                                " answers again");
        }
        return reply;
    }
    return nullptr;
}

void RedisRegistry::login(const LoginRequest& request, int64_t now, LoginAnswer& answer) {
    answer = LoginAnswer{};
    m_lastNow = now;
    const PeerRecord& record = request.record;
    Reply reply = run(
        kLogin,
        {EndpointKey(request.endpoint), record.app, record.holds, EndpointKey(record.local),
         record.appVersion, record.iniVersion, Number(record.natType), Number(now),
         Number(m_limits.peerTimeout), Number(m_limits.maxLoginsPerSecond),
         Number(m_limits.maxPeers), Number(m_limits.maxPeersPerApp),
         Number(m_limits.maxPeersPerAddress), Number(m_limits.maxPeersPerPrefix), request.drawFrom,
         Number(static_cast<int64_t>(request.drawCount)), record.confirmed ? "1" : "0"});
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3 ||
        reply->element[0]->type != REDIS_REPLY_INTEGER || reply->element[0]->integer < 0 ||
        reply->element[0]->integer > static_cast<long long>(Admission::RegistryDown)) {
        if (reply)
            wentDown("unexpected answer to a login");
        answer.admission = Admission::RegistryDown;
        return;
    }
    answer.admission = static_cast<Admission>(reply->element[0]->integer);
    answer.holders = Endpoints(reply->element[1]);
    if (answer.holders.size() > request.drawCount)
        answer.holders.resize(request.drawCount);
    answer.evicted = Endpoints(reply->element[2]);
}

RegistryResult RedisRegistry::heard(const PeerAddress& endpoint, const std::string& app, Heard what,
                                    uint8_t natType, int64_t now) {
    m_lastNow = now;
    const int code = what == Heard::KeepAlive ? 0 : what == Heard::Serving ? 1 : 2;
    Reply reply = run(kHeard, {EndpointKey(endpoint), app, Number(code), Number(natType),
                               Number(now), Number(m_limits.peerTimeout)});
    if (!reply)
        return RegistryResult::Down;
    if (reply->type == REDIS_REPLY_INTEGER && reply->integer == 2)
        return RegistryResult::OtherApp;
    return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1 ? RegistryResult::Done
                                                                     : RegistryResult::Unknown;
}

RegistryResult RedisRegistry::leave(const PeerAddress& endpoint, const std::string& app) {
    Reply reply =
        run(kLeave, {EndpointKey(endpoint), app, Number(m_lastNow), Number(m_limits.peerTimeout)});
    if (!reply)
        return RegistryResult::Down;
    return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1 ? RegistryResult::Done
                                                                     : RegistryResult::Unknown;
}

void RedisRegistry::expire(int64_t now, std::vector<ExpiredPeer>&) {
    // Peer hashes expire by themselves and the indexes are cut when they are used.
    m_lastNow = now;
}

void RedisRegistry::keepOnly(const std::vector<std::string>& apps) {
    run(kKeepOnly, apps);
}

bool RedisRegistry::find(const PeerAddress& endpoint, PeerRecord& record) {
    if (m_context == nullptr)
        return false;
    const std::string key = "nexlo:peer:" + EndpointKey(endpoint);
    Reply reply(
        static_cast<redisReply*>(redisCommand(m_context, "HGETALL %b", key.data(), key.size())));
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0)
        return false;
    record = PeerRecord{};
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
    return m_lastNow - record.lastHeard <= m_limits.peerTimeout;
}

bool RedisRegistry::count(const std::string& key, std::size_t& count) {
    count = 0;
    Reply reply = run(kCount, {key, Number(m_lastNow)});
    if (!reply || reply->type != REDIS_REPLY_INTEGER)
        return false;
    count = static_cast<std::size_t>(reply->integer);
    return true;
}

bool RedisRegistry::peerCount(std::size_t& count) {
    return this->count("all", count);
}

bool RedisRegistry::peerCount(const std::string& app, std::size_t& count) {
    return this->count("app:" + app, count);
}

bool RedisRegistry::holderCount(const std::string& releaseKey, std::size_t& count) {
    return this->count("holders:" + releaseKey, count);
}

void RedisRegistry::takeNotices(std::vector<std::string>& lines) {
    for (std::string& line : m_notices)
        lines.push_back(std::move(line));
    m_notices.clear();
}

}  // namespace nexlo::server
