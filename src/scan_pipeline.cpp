// The single-marker scan: each record is prepared (calls, copy line,
// normalisation, every test that draws no random numbers, the row's text) in
// a work area, then written in record order, where the tests that draw random
// numbers run first.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "dosage_adjust.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "marker_work.h"
#include "phases.h"
#include "results_writer.h"
#include "test_table.h"

void row_text::integer(long long v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, " %lld", v);
  s_.append(buf, static_cast<size_t>(n));
}

void marker_work::setup(const run_state& st) {
  const int n = st.ph.n;
  m.resize(n);
  if (st.sw.test_beta) y_syn.assign(n, 0.0);
  if (dosage_adjusted(st)) size_dosage_scratch(st.adj, adj);
  if (st.sw.mixture) mixw.reserve_for(st.sw.mixture_components);
  if (st.sw.method_binary) logit.X = st.ph.X;
  mixw.errors = &errors;
  holes.reserve(32);
}

namespace {

// The worker's part of a record whose probabilities are read: everything up
// to the row's text, from the read-only run state.
void prepare_marker(const run_state& st, marker_work& w) {
  const run_switches& sw = st.sw;
  marker_data& m = w.m;
  const int n = st.ph.n;
  w.status = status_ok;
  w.errors.clear();
  w.skip = sw.only && st.only_set.find(m.id2) == st.only_set.end();
  if (w.skip) return;
  if (sw.method_call || sw.test_hw || sw.copy_calls) call_genotypes(m, n, sw.call_thresh, m.calls);
  if (sw.copy) form_copy_line(st, m, w.copy);
  if (!normalise_probabilities(m, n)) {
    w.errors = "!\n! fatal internal error : could not kludge individual(s) with p0+p1+p2=0\n"
               "!                        line " + std::to_string(m.record) + " snp " + m.id2 +
               "\n!\n";
    w.status = status_kludge_failed;
    return;
  }
  form_row(st, w);
}

void print_errors(const std::string& e) {
  if (e.empty()) return;
  std::cout.flush();
  std::cerr << e;
  std::cerr.flush();
}

// The writer's part, in record order: copy line, messages, the tests of the
// ordered lane, the row. Returns the exit status.
int write_marker(run_state& st, marker_work& w) {
  if (w.skip) return status_ok;
  if (st.sw.copy) {
    st.copy.line().append(w.copy.str());
    if (!st.copy.end_line()) return fatal_write_failed(st.copy.name());
  }
  print_errors(w.errors);
  if (w.status != status_ok) return w.status;
  const int s = finish_row(st, w);
  if (s != status_ok) return s;
  st.results.line().append(finished_row(w));
  if (!st.results.end_line()) return fatal_write_failed(st.results.name());
  return status_ok;
}

}  // namespace

namespace {

// The scan on several threads. The main thread reads the records in order
// into the work areas of a ring, hands each to the workers, and writes the
// prepared ones strictly in record order: their progress checkpoints, their
// messages, the tests of the ordered lane and their rows. A work area is
// reused only after its row was written, so the memory in use is the ring,
// whatever the number of markers.
class pipeline {
 public:
  pipeline(run_state& st, int workers, int slots) : st_(st), ring_(slots), ready_(slots, 0) {
    for (auto& w : ring_) {
      w = std::make_unique<marker_work>();
      w->setup(st);
    }
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~pipeline() { stop(); }

  int scan() {
    geno_reader reader;
    scan_detail::deferral defer{[](void* p) { return static_cast<pipeline*>(p)->drain(); }, this};
    while (!st_.cfg.geno_files.empty()) {
      st_.cfg.geno_file = st_.cfg.geno_files.front();
      st_.cfg.geno_files.pop_front();
      int s = scan_detail::open_file(reader, st_.cfg.geno_file);
      if (s != 0) return s;
      std::int64_t count = 0;
      for (;;) {
        // A free area: the oldest one in flight is written first.
        if (read_ - written_ == static_cast<std::int64_t>(ring_.size()) &&
            (s = write_next()) != 0)
          return s;
        marker_work& w = *ring_[read_ % ring_.size()];
        if (!scan_detail::next_record(st_, reader, w.m, &count, single_scan_wording, &s, &defer))
          break;
        w.progress_due = defer.progress_due;
        submit();
        while (written_ < read_ && is_ready(written_))
          if ((s = write_next()) != 0) return s;
      }
      if (s != 0) return s;
    }
    return drain();
  }

 private:
  void submit() {
    {
      std::lock_guard<std::mutex> g(mu_);
      ready_[read_ % ring_.size()] = 0;
      ++read_;
    }
    work_cv_.notify_one();
  }

  bool is_ready(std::int64_t k) {
    std::lock_guard<std::mutex> g(mu_);
    return ready_[k % ring_.size()] != 0;
  }

  // Writes the oldest record in flight once it is prepared.
  int write_next() {
    const std::size_t at = written_ % ring_.size();
    {
      std::unique_lock<std::mutex> g(mu_);
      done_cv_.wait(g, [&] { return ready_[at] != 0; });
    }
    marker_work& w = *ring_[at];
    if (w.progress_due) progress_checkpoint(st_, w.m, single_scan_wording);
    const int s = write_marker(st_, w);
    ++written_;
    return s;
  }

  int drain() {
    while (written_ < read_) {
      const int s = write_next();
      if (s != 0) return s;
    }
    return 0;
  }

  void work() {
    const run_state& st = st_;
    for (;;) {
      std::int64_t k;
      {
        std::unique_lock<std::mutex> g(mu_);
        work_cv_.wait(g, [&] { return stopping_ || taken_ < read_; });
        if (stopping_) return;
        k = taken_++;
      }
      const std::size_t at = k % ring_.size();
      prepare_marker(st, *ring_[at]);
      {
        std::lock_guard<std::mutex> g(mu_);
        ready_[at] = 1;
      }
      done_cv_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  run_state& st_;
  std::vector<std::unique_ptr<marker_work>> ring_;
  std::vector<char> ready_;          // per area: prepared (guarded by mu_)
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::int64_t read_ = 0;            // records handed to the workers (guarded by mu_)
  std::int64_t taken_ = 0;           // records a worker took (guarded by mu_)
  std::int64_t written_ = 0;         // records written (main thread only)
  bool stopping_ = false;
};

// Number of threads of the scan: --threads, by default every core.
int scan_threads(const run_switches& sw) {
  if (sw.threads > 0) return sw.threads;
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Work areas in the ring: KORVALINE_RING when set (for the tests: 1 makes
// every record wait for the one before), else four per thread.
int ring_slots(int threads) {
  if (const char* e = std::getenv("KORVALINE_RING")) {
    const long v = std::strtol(e, nullptr, 10);
    if (v >= 1 && v <= 4096) return static_cast<int>(v);
  }
  return 4 * threads;
}

}  // namespace

int run_single_scan(run_state& st) {
  const int threads = scan_threads(st.sw);
  start_scan_clock(st.totals);
  int s;
  if (threads == 1) {
    marker_work w;
    w.setup(st);
    s = for_each_record(st, w.m, single_scan_wording, [&](marker_data&) -> int {
      prepare_marker(st, w);
      return write_marker(st, w);
    });
  } else {
    pipeline p(st, threads, ring_slots(threads));
    s = p.scan();
  }
  if (s != status_ok) return s;

  s = close_outputs(st);
  if (s != status_ok) return s;
  print_scan_totals(st);
  return status_ok;
}
