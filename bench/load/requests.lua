-- wrk script of the load run: every request is a subscription with an
-- address of its own, "load-<thread>-<n>@example.org". Each thread owns one
-- connection and sends its share of the requests, one after the other;
-- the number of a request is that of the answer it waits for, so a
-- request wrk rebuilds after a reconnect keeps its address. When a thread
-- has all its answers it prints "porchlight-thread-done" and stops; the
-- driver interrupts wrk (SIGINT) once every thread is done, since wrk
-- itself waits out its whole duration.
--
-- Environment: PORCHLIGHT_LOAD_REQUESTS (all requests), PORCHLIGHT_LOAD_THREADS
-- (threads = connections), PORCHLIGHT_LOAD_EXPECTED (the success page body).
-- done() prints one line "porchlight-load {json}" with the figures.

local threads = {}
local next_id = 1
local total = tonumber(os.getenv("PORCHLIGHT_LOAD_REQUESTS"))
local count = tonumber(os.getenv("PORCHLIGHT_LOAD_THREADS"))

function setup(thread)
   local share = math.floor(total / count)
   if next_id <= total % count then
      share = share + 1
   end
   thread:set("id", next_id)
   thread:set("quota", share)
   table.insert(threads, thread)
   next_id = next_id + 1
end

function init(args)
   answered = 0
   good = 0
   bad = 0
   expected = os.getenv("PORCHLIGHT_LOAD_EXPECTED")
   headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
end

function request()
   local body = "number=1&mailaddress=load-" .. id .. "-" .. (answered + 1) ..
      "%40example.org&regordel=reg"
   return wrk.format("POST", nil, headers, body)
end

function response(status, hdrs, body)
   answered = answered + 1
   if status == 200 and body == expected then
      good = good + 1
   else
      bad = bad + 1
   end
   if answered == quota then
      io.write("porchlight-thread-done\n")
      io.stdout:flush()
      wrk.thread:stop()
   end
end

function done(summary, latency, requests)
   local a, g, b = 0, 0, 0
   for _, thread in ipairs(threads) do
      a = a + thread:get("answered")
      g = g + thread:get("good")
      b = b + thread:get("bad")
   end
   local e = summary.errors
   io.write(string.format(
      'porchlight-load {"answered": %d, "good": %d, "bad": %d, ' ..
      '"requests": %d, "duration_us": %d, "errors": %d, ' ..
      '"connect_errors": %d, "read_errors": %d, "write_errors": %d, ' ..
      '"status_errors": %d, "timeouts": %d, ' ..
      '"p50_us": %d, "p90_us": %d, "p99_us": %d, "max_us": %d, "mean_us": %.1f}\n',
      a, g, b, summary.requests, summary.duration,
      e.connect + e.read + e.write + e.status + e.timeout,
      e.connect, e.read, e.write, e.status, e.timeout,
      latency:percentile(50), latency:percentile(90), latency:percentile(99),
      latency.max, latency.mean))
end
