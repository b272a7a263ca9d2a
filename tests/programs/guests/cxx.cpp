// C++ run time: std::thread, std::mutex, std::condition_variable, futures,
// thread_local, and exceptions thrown through many frames and across
// threads, with std::string, std::vector and std::map.
//
// Usage: cxx QUILLON HOME TMP
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs three groups of checks in a fixed order and prints what each one found as text. The
// exception and thread groups share descend, a recursion that throws from its deepest frame while
// a Guard in every frame records its own destruction. Those records are thread_local, so they need
// no lock. Worker threads write into locals of threads(), which joins them before it reads or
// destroys those locals. Printing is left to the main thread, which keeps the order of the lines
// fixed.
void say(const std::string& line) { std::printf("%s\n", line.c_str()); }
std::string yes_no(bool b) { return b ? "yes" : "no"; }

// ---- exceptions -------------------------------------------------------------

thread_local int live_guards = 0;
thread_local std::vector<std::string> unwound;

// A destructor skipped during unwinding would show as a live_guards above 0 and as a name missing
// from unwound.
struct Guard {
    std::string name;
    explicit Guard(std::string n) : name(std::move(n)) { ++live_guards; }
    ~Guard() {
        --live_guards;
        unwound.push_back(name);
    }
};

struct DepthError : std::runtime_error {
    int depth;
    DepthError(const std::string& what, int d) : std::runtime_error(what), depth(d) {}
};

// The addition is still to be done after the recursive call, so each frame, with g and scratch,
// has to be unwound. Depths 0 to 12 make 13 frames. The start must not be above limit, or the
// throw is not reached.
int descend(int depth, int limit) {
    Guard g("frame " + std::to_string(depth));
    if (depth == limit) throw DepthError("bottom reached at " + std::to_string(depth), depth);
    std::vector<int> scratch(static_cast<std::size_t>(depth) + 1, depth);
    return descend(depth + 1, limit) + scratch.back();
}

void exceptions() {
    try {
        descend(0, 12);
        say("not reached");
    } catch (const std::runtime_error& e) {
        // The handler is chosen by the base class, but the object keeps its thrown type; for
        // another runtime_error the cast gives null and the line shows -1.
        const auto* d = dynamic_cast<const DepthError*>(&e);
        say(std::string("caught as runtime_error: ") + e.what());
        say("it is a DepthError of depth " + std::to_string(d ? d->depth : -1));
    }
    say("guards alive after unwinding: " + std::to_string(live_guards));
    // Unwinding runs from the deepest frame outwards: frame 12 comes first, frame 0 last, 13 in
    // all.
    say("first and last frame unwound: " + unwound.front() + ", " + unwound.back());
    say("frames unwound: " + std::to_string(unwound.size()));

    std::vector<int> v{1, 2, 3};
    try {
        v.at(7) = 1;
    } catch (const std::out_of_range&) {
        say("vector::at(7) threw out_of_range");
    }
    try {
        std::map<std::string, int> m{{"a", 1}};
        (void)m.at("missing");
    } catch (const std::exception&) {
        say("map::at of a missing key threw");
    }
    try {
        try {
            throw std::string("a thrown string");
        } catch (std::string& s) {
            // The handler refers to the exception object itself, so the added text survives the
            // bare throw; a copy would lose it.
            s += ", rethrown";
            throw;
        }
    } catch (const std::string& s) {
        say("caught " + s);
    }
    try {
        throw 42;
    } catch (int n) {
        say("caught int " + std::to_string(n));
    }
    std::exception_ptr saved;
    try {
        throw std::logic_error("kept for later");
    } catch (...) {
        saved = std::current_exception();
    }
    try {
        std::rethrow_exception(saved);
    } catch (const std::logic_error& e) {
        say(std::string("rethrown from exception_ptr: ") + e.what());
    }
    bool nested_ok = false;
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            // Has to run inside the handler, since it picks up the exception being handled and
            // attaches it to outer.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::runtime_error& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (const std::runtime_error& inner) {
            nested_ok = std::string(e.what()) == "outer" && std::string(inner.what()) == "inner";
        }
    }
    say("nested exceptions: " + yes_no(nested_ok));
}

// ---- threads ----------------------------------------------------------------

thread_local std::string tls_label = "main";
thread_local int tls_counter = 0;

void threads() {
    std::mutex m;
    std::map<std::string, int> tally;
    std::vector<std::thread> pool;
    std::atomic<int> labels_ok{0};
    for (int t = 0; t < 16; ++t) {
        pool.emplace_back([t, &m, &tally, &labels_ok] {
            tls_label = "worker " + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                ++tls_counter;
                // The counter is private to the thread, but the map is shared and needs the lock.
                // Of the 500 rounds, key0 to key2 get 72 each and key3 to key6 get 71. The 16
                // threads add 1 to 16, together 136, so the totals are 72 * 136 = 9792 and 71 *
                // 136 = 9656.
                std::lock_guard<std::mutex> lock(m);
                tally["key" + std::to_string(i % 7)] += t + 1;
            }
            if (tls_label == "worker " + std::to_string(t) && tls_counter == 500) ++labels_ok;
        });
    }
    for (auto& th : pool) th.join();
    for (const auto& [key, value] : tally) say(key + " = " + std::to_string(value));
    say("threads that kept their thread_local values: " + std::to_string(labels_ok.load()));
    say("the main thread's thread_local: " + tls_label + " " + std::to_string(tls_counter));

    // A producer and three consumers on a queue with a condition variable.
    std::queue<int> q;
    std::condition_variable cv;
    bool finished = false;
    std::vector<long> sums(3, 0);
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([c, &q, &m, &cv, &finished, &sums] {
            for (;;) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return !q.empty() || finished; });
                // An empty queue here means finished is set; while items remain, consumers go on
                // draining them.
                if (q.empty()) return;
                int item = q.front();
                q.pop();
                lock.unlock();
                // Needs no lock: each consumer has its own slot, and the sums are read after the
                // joins.
                sums[static_cast<std::size_t>(c)] += item;
            }
        });
    }
    for (int i = 1; i <= 10000; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            q.push(i);
        }
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex, so that a consumer cannot test the old value and then sleep through
        // the notification.
        finished = true;
    }
    cv.notify_all();
    for (auto& th : consumers) th.join();
    // 1 to 10000 add up to 50005000 however the items were shared out, which fits a 32-bit long.
    say("items consumed, sum " + std::to_string(std::accumulate(sums.begin(), sums.end(), 0L)));

    // Futures: a value and an exception from other threads.
    auto square = std::async(std::launch::async, [] { return 12 * 12; });
    say("async result " + std::to_string(square.get()));
    std::promise<int> promise;
    auto fut = promise.get_future();
    std::thread thrower([&promise] {
        try {
            throw std::invalid_argument("thrown in a thread");
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    try {
        // Waits until the other thread has stored its exception, then throws it here.
        fut.get();
    } catch (const std::invalid_argument& e) {
        say(std::string("exception from a thread: ") + e.what());
    }
    thrower.join();
    std::vector<std::thread> throwing;
    std::atomic<int> caught{0};
    for (int t = 0; t < 8; ++t)
        throwing.emplace_back([t, &caught] {
            try {
                // Limits run from 5 to 12, one per thread, so an exception delivered to the wrong
                // thread would carry another depth.
                descend(0, 5 + t);
            } catch (const DepthError& e) {
                if (e.depth == 5 + t) ++caught;
            }
        });
    for (auto& th : throwing) th.join();
    say("threads that caught their own exception: " + std::to_string(caught.load()));
}

// ---- containers -------------------------------------------------------------

void containers() {
    std::vector<std::string> words{"quince", "apple", "fig", "banana", "cherry", "date", "elderberry"};
    std::sort(words.begin(), words.end());
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
    say("sorted: " + joined);
    std::map<std::size_t, std::vector<std::string>> by_length;
    for (const auto& w : words) by_length[w.size()].push_back(w);
    for (const auto& [len, ws] : by_length) say("length " + std::to_string(len) + ": " + std::to_string(ws.size()));
    std::string big;
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i % 26);
    // 100000 letters are 3846 full alphabets and a to d once more, so z occurs 3846 times.
    say("a long string of " + std::to_string(big.size()) + " characters, " +
        std::to_string(std::count(big.begin(), big.end(), 'z')) + " of them z");
    auto shared = std::make_shared<std::vector<int>>(1000);
    std::iota(shared->begin(), shared->end(), 1);
    std::weak_ptr<std::vector<int>> weak = shared;
    say("shared vector sum " + std::to_string(std::accumulate(shared->begin(), shared->end(), 0)));
    // Drops the sole owner; weak does not keep the vector alive.
    shared.reset();
    say("weak pointer expired: " + yes_no(weak.expired()));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    exceptions();
    threads();
    containers();
    say("cxx: done");
    return 0;
}
