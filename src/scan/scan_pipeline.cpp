// The single-marker scan: each record is prepared (calls, copy line,
// normalisation, every test that draws no random numbers, the row's text) in
// a work area, then written in record order, where the tests that draw random
// numbers run first.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "dosage_adjust.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "geno_source.h"
#include "loco_scan.h"
#include "marker_work.h"
#include "phases.h"
#include "results_writer.h"
#include "stop_signals.h"
#include "column_table.h"
#include "console.h"
#include "cpu_count.h"
#include "summary.h"
#include "sumstats_writer.h"

void marker_work::setup(const run_state& st) {
  const run_switches& sw = st.sw;
  m.resize(st.scan_n());
  groups.assign(st.groups.size(), group_work());
  lean_at.clear();
  lean.clear();
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    const trait_group& group = st.groups[g];
    const trait_prep& first = *st.traits[static_cast<std::size_t>(group.traits[0])];
    group_work& gw = groups[g];
    if (group.dosage_only)
      gw.m.d.assign(static_cast<std::size_t>(first.ph.n), 0.0);
    else if (!group.whole)
      gw.m.resize(first.ph.n);
    if (group.dosage_only) {
      without.assign(static_cast<std::size_t>(st.scan_n()), 0);
      dosage.assign(static_cast<std::size_t>(st.scan_n()), 0.0);
      lean_at.push_back(&group.at);
    }
    if (dosage_adjusted(sw, first)) size_dosage_scratch(first.adj, gw.adj);
    if (sw.method_binary) gw.logit.X = first.ph.X;
    if (sw.firth) size_firth_work(&gw.firth, first.ph.n, first.ph.nc + 2);
    if (sw.spa) size_spa_work(&gw.spa, first.ph.n, first.ph.nc + 1);
    gw.sums.assign(static_cast<std::size_t>(group.columns), 0.0);
    gw.prefix.reserve(128);
  }
  for (std::size_t g = 0; g < st.groups.size(); ++g)
    if (st.groups[g].dosage_only) lean.push_back(&groups[g].m);
  traits.assign(st.traits.size(), trait_work());
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    if (sw.test_beta) traits[t].y_syn.assign(static_cast<std::size_t>(st.traits[t]->ph.n), 0.0);
    traits[t].holes.reserve(32);
  }
  if (sw.mixture) mixw.reserve_for(sw.mixture_components);
  mixw.errors = &errors;
}

namespace {

// The internal consistency check of the missing-genotype repair failed.
void kludge_failed(marker_work& w) {
  const marker_data& m = w.m;
  w.failure = error_record::make(error_class::internal, "could not kludge individual(s) with p0+p1+p2=0",
                                 "fatal internal error :")
                  .add("line " + std::to_string(m.record) + " snp " + m.id2)
                  .about(std::string(), m.record, m.id2);
  w.failure.status = status_kludge_failed;
}

// The worker's part of a record whose probabilities are read: everything up
// to the rows' text, from the read-only run state. Each group of traits whose
// individuals are not all those read takes its individuals' values as read
// before the marker is normalised (over each group's individuals).
void prepare_marker(const run_state& st, marker_work& w) {
  const run_switches& sw = st.sw;
  marker_data& m = w.m;
  const int n = st.scan_n();
  w.status = status_ok;
  w.errors.clear();
  if (w.failure) w.failure = error_record();
  w.skip = w.outside || (sw.only && st.only_set.find(m.id2) == st.only_set.end());
  if (w.skip) return;
  const bool calls = sw.method_call || sw.test_hw || sw.copy_calls;
  if (calls) call_genotypes(m, n, sw.call_thresh, m.calls);
  if (sw.copy) form_copy_line(st, m, w.copy);
  // The groups that keep the marker's probabilities take them as read; the
  // marker is then normalised for every individual, which the groups of
  // every individual and those that keep only the dosage read.
  bool normalise = false;
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    const trait_group& group = st.groups[g];
    if (group.whole || group.dosage_only) {
      normalise = true;
      continue;
    }
    marker_data& gm = w.data(st, g);
    restrict_marker(m, group.at, calls, gm);
    if (!normalise_probabilities(gm, group.n)) return kludge_failed(w);
  }
  if (normalise && !normalise_probabilities(m, n, w.without.empty() ? nullptr : &w.without))
    return kludge_failed(w);
  if (!w.lean_at.empty()) group_dosage(w.lean_at, m, w.without, w.dosage, w.lean);
  form_row(st, w);
  if (sw.sumstats && st.ss.info_computed()) {
    for (std::size_t g = 0; g < st.groups.size(); ++g) {
      const marker_data& gm = w.data(st, g);
      w.groups[g].sumstats_rsq = rsq_hat(gm.p1, gm.p2, gm.s1, gm.s2, st.groups[g].whole ? n : st.groups[g].n);
    }
  }
}


// The writer's part, in record order: copy line, messages, the tests of the
// ordered lane, the row. Returns the exit status.
int write_marker(run_state& st, marker_work& w) {
  if (w.skip) return status_ok;
  if (st.sw.copy) {
    st.copy.line().append(w.copy.str());
    if (!st.copy.end_line()) return fatal_write_failed(st.copy);
  }
  if (!w.errors.empty()) console::error_text(w.errors);
  if (w.failure) return report(w.failure);
  if (w.status != status_ok) return w.status;
  const int s = finish_row(st, w);
  if (s != status_ok) return s;
  // Each trait's summary statistics row goes before its results row, like
  // the copy line, and the last trait's file is the primary one: the rows of
  // the results files mark how far every output got.
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    const std::size_t g = static_cast<std::size_t>(st.group_of[t]);
    text_out& ss = st.sumstats_of(t);
    if (ss.is_open() && !write_sumstats_row(st, t, w.data(st, g), finished_row(w, t), w.groups[g].sumstats_rsq))
      return fatal_write_failed(ss);
    text_out& out = st.results_of(t);
    out.line().append(finished_row(w, t));
    if (!out.end_line()) return fatal_write_failed(out);
  }
  return flush_results(st, false);
}

}  // namespace

namespace {

// A worker's mark on a record whose line did not parse: the writer stops
// there and the reading takes the record again from the file.
constexpr int status_reread = -100;

// The scan on several threads. The main thread reads the records in order
// into the work areas of a ring and hands each to the workers; a writer
// thread writes the prepared ones strictly in record order: their progress
// checkpoints, their messages, the tests of the ordered lane and their rows,
// each as soon as it and every record before it are prepared (also while
// the reading waits for input). A work area is reused only after its row was
// written, so the memory in use is the ring, whatever the number of markers.
// With N threads, N - 1 workers: when the ring is full and no worker sleeps,
// the reading thread prepares the next records itself rather than wait.
class pipeline {
 public:
  pipeline(run_state& st, int workers, int slots, loco_scan_state& loco)
      : st_(st), loco_(loco), ring_(slots), prepared_(slots, -1) {
    for (auto& w : ring_) {
      w = std::make_unique<marker_work>();
      w->setup(st);
    }
    // The stop signals (and the alarm that follows one) are taken by the
    // writer alone, as by the one thread of a single-threaded run: the
    // outputs are cut back while nothing else writes them.
    writer_ = std::thread([this] { write(); });
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &saved_mask_);
    workers_ = workers;
    free_batch_ = std::max(1, slots / 8);
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~pipeline() {
    stop();
    take_stop_signals();
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  int scan() {
    scan_detail::deferral defer{[](void* p) { return static_cast<pipeline*>(p)->drain(); },
                                [](void* p) { static_cast<pipeline*>(p)->hand_over(true); }, this};
    const bool loco = !st_.cfg.pred_list.empty();
    defer.lines = [](void* p, geno_input& in, scan_detail::file_scan& fs) {
      return static_cast<pipeline*>(p)->lines(in, fs);
    };
    defer_ = &defer;
    const std::int64_t slots = static_cast<std::int64_t>(ring_.size());
    // A free area: the oldest record in flight has been written.
    auto slot = [&]() -> marker_data* {
      if (!space_seen()) {
        std::unique_lock<std::mutex> g(mu_);
        if (!wait_space(g)) return nullptr;
      }
      return &ring_[read_ % slots]->m;
    };
    // At a change of chromosome every marker before is written before the
    // traits are prepared again, so no worker ever holds markers of two
    // preparations.
    const auto drained = [](void* p) { return static_cast<pipeline*>(p)->drain(); };
    const int s = for_each_record_into(
        st_, slot, single_scan_wording,
        [&](marker_data& m) {
          bool skip = false;
          if (loco) {
            const int t = loco_marker(st_, loco_, m, &skip, drained, this);
            if (t != 0) return t;
          }
          return hand_over(skip), 0;
        },
        &defer);
    if (s != 0) return s;
    return drain();
  }

 private:
  // The record just read goes to the workers (outside: outside --range, only
  // its checkpoint is due).
  void hand_over(bool outside) {
    marker_work& w = *ring_[read_ % ring_.size()];
    w.from_line = nullptr;
    w.outside = outside;
    w.progress_due = defer_->progress_due;
    w.member = defer_->member;
    w.markers = defer_->markers;
    w.passed = defer_->passed;
    handed();
  }

  // One more record for the workers. A sleeping worker is woken only when
  // the records waiting are more than the workers at work, which each take
  // the next record without waiting once they are done (waking a thread
  // for every record would cost the reading thread more than finding the
  // record's line); before the reading thread waits it wakes one for the
  // records still waiting (wake_for_waiting). The reading thread refreshes
  // here its view of the writer (written_seen_, status_seen_), which lets it
  // take the next free area without the lock.
  void handed() {
    bool wake;
    {
      std::lock_guard<std::mutex> g(mu_);
      ++read_;
      reading_has_outputs_ = false;
      wake = idle_ > 0 && read_ - taken_ > workers_ - idle_;
      written_seen_ = written_;
      status_seen_ = status_;
    }
    if (wake) work_cv_.notify_one();
  }

  // Under mu_, before the reading thread waits: a worker for the records
  // waiting when every worker sleeps.
  void wake_for_waiting() {
    if (idle_ > 0 && read_ > taken_) work_cv_.notify_one();
  }

  // Under g, the reading thread: waits until the writer failed or
  // `written` records are written; the writer wakes it once they are (not
  // for every record it writes).
  void wait_written(std::unique_lock<std::mutex>& g, std::int64_t written) {
    if (status_ == 0 && written_ < written) {
      wake_for_waiting();
      space_wanted_ = written;
      space_cv_.wait(g, [&] { return status_ != 0 || written_ >= written; });
      space_wanted_ = -1;
    }
    written_seen_ = written_;
    status_seen_ = status_;
  }

  // The reading thread: a work area is free and the writer had not failed
  // when it last looked under the lock (a look without the lock for most
  // records).
  bool space_seen() const {
    return status_seen_ == 0 && read_ - written_seen_ < static_cast<std::int64_t>(ring_.size());
  }

  // Under g, the reading thread: waits for a free work area. When the ring
  // is full it waits until free_batch_ of them are free.
  bool wait_space(std::unique_lock<std::mutex>& g) {
    const std::int64_t slots = static_cast<std::int64_t>(ring_.size());
    while (status_ == 0 && read_ - written_ >= slots && taken_ < read_) {
      // Rather than wait, the reading thread prepares the next record
      // itself, unless a worker sleeps.
      if (idle_ > 0) {
        work_cv_.notify_one();
        break;
      }
      const std::int64_t k = taken_++;
      g.unlock();
      prepare_record(k, own_scratch_, own_scratch_file_);
      g.lock();
      if (mark_prepared(k)) done_cv_.notify_all();
    }
    if (read_ - written_ >= slots) wait_written(g, read_ - slots + free_batch_);
    written_seen_ = written_;
    status_seen_ = status_;
    return status_ == 0;
  }

  // Under g, the reading thread: waits until the workers finished the
  // records counted by `done` (a member of this pipeline).
  template <class P>
  void wait_done(std::unique_lock<std::mutex>& g, P done) {
    if (done()) return;
    wake_for_waiting();
    ++done_waiters_;
    done_cv_.wait(g, done);
    --done_waiters_;
  }

  // A text file whose lines can be read again: the main thread only finds
  // the lines and the workers parse them. At the first line that cannot be
  // taken whole or does not parse, every record before it is written, the
  // file is opened again and passed over up to that record, and the normal
  // reading goes on from there, so that whatever that record holds comes out
  // as on one thread (message, status, rows before it). The same at the end
  // of the data: the normal reading finds the end or the failure there.
  //
  // With --pred the chromosome of each record must be known before a worker
  // takes it: the record's bytes name it without being decoded (a .gen or
  // VCF line's first field, a BGEN block's identifying data, a BCF record's
  // contig; --chr for .gen files). At a change of chromosome every record
  // before is written, and the record is decoded here once, so that one
  // that fails to decode goes to the normal reading before the traits are
  // prepared for it (as one thread reads it); then they are prepared again.
  // A chromosome without predictions goes to the normal reading from that
  // record on, which stops or passes over its markers.
  int lines(geno_input& in, scan_detail::file_scan& fs) {
    if (fs.filter) return 0;
    const bool loco = !st_.cfg.pred_list.empty();
    line_source* const ts = in.source->lines();
    if (ts == nullptr) return 0;
    std::unique_ptr<parse_scratch> check;  // for the records decoded here
    if (loco) check = ts->make_scratch();
    // Compressed blocks inflate on threads of their own, beside the workers,
    // as many as the format needs for this many workers.
    ts->inflate_blocks(workers_);
    ++files_;
    const std::int64_t slots = static_cast<std::int64_t>(ring_.size());
    std::int64_t again = 0;  // the record to read again, 0 for none
    for (;;) {
      if (!space_seen()) {
        std::unique_lock<std::mutex> g(mu_);
        wait_space(g);
        if (status_ == status_reread) break;
        if (status_ != 0) {
          g.unlock();
          return settled();
        }
      }
      marker_work& w = *ring_[read_ % slots];
      const line_source::line_read r = ts->next_line(w.line, &w.member);
      if (r == line_source::line_read::stop) break;
      if (r == line_source::line_read::trouble) {
        again = fs.count + 1;
        break;
      }
      if (loco) {
        const int c = loco_line_chromosome(st_, ts->record_chromosome(w.line));
        if (c != loco_.chromosome) {
          if (c == 0 || !loco_has(st_, c)) {
            again = fs.count + 1;
            break;
          }
          // No worker may hold a record of the chromosome before.
          {
            std::unique_lock<std::mutex> g(mu_);
            wait_written(g, read_);
            if (status_ == status_reread) {
              // The line is found again after the record to read again.
              break;
            }
            if (status_ != 0) {
              g.unlock();
              return settled();
            }
            reading_has_outputs_ = true;
          }
          if (!ts->parse_line(w.line, w.m, check.get())) {
            again = fs.count + 1;
            break;
          }
          const int s = loco_prepare(st_, loco_, c);
          if (s != 0) {
            {
              std::lock_guard<std::mutex> g(mu_);
              status_ = s;
            }
            return settled();
          }
        }
      }
      if (fs.count == 0) st_.member_start = member_mark{};  // a new file
      w.m.record = ++fs.count;
      w.m.chromosome_known = in.source->names_chromosome();
      w.from_line = ts;
      w.file = files_;
      w.outside = false;
      w.progress_due = fs.count % progress_interval == 0;
      w.markers = fs.markers;
      w.passed = in.source->skipped();  // markers passed over unread (more than two alleles)
      handed();
    }
    {
      std::unique_lock<std::mutex> g(mu_);
      wait_written(g, read_);
      if (status_ != 0 && status_ != status_reread) {
        g.unlock();
        return settled();
      }
      if (status_ == status_reread) {
        // The records after it were read ahead for nothing: once no worker
        // holds one, the ring starts again at the record to read again.
        again = reread_record_;
        wait_done(g, [&] { return finished_ == read_; });
        read_ = taken_ = finished_ = written_;
        std::fill(prepared_.begin(), prepared_.end(), -1);
      }
    }
    if (again == 0) return 0;
    // No thread uses the ring now. (The records before could only fail to
    // read again in a file changed under the scan.)
    if (!ts->reopen_after(again - 1, ring_[0]->m)) return report(in.source->failure(in.name, ""));
    fs.count = again - 1;
    {
      std::lock_guard<std::mutex> g(mu_);
      status_ = 0;
    }
    done_cv_.notify_all();
    return 0;
  }

  // After the writer failed: the status, once no worker parses a line of
  // the file any more (the file's source goes when the scan ends).
  int settled() {
    std::unique_lock<std::mutex> g(mu_);
    wait_done(g, [&] { return finished_ == taken_ && taken_ == read_; });
    return status_;
  }

  // Waits until every record read is written; the writer's status.
  int drain() {
    std::unique_lock<std::mutex> g(mu_);
    wait_written(g, read_);
    // The reading may now work on the outputs (cut them back after damaged
    // data, close them): the writer leaves them alone until the next record.
    reading_has_outputs_ = true;
    return status_;
  }

  // Record k decoded and prepared in its work area, with the scratch of the
  // thread that does it.
  void prepare_record(std::int64_t k, std::unique_ptr<parse_scratch>& scratch, std::int64_t& scratch_file) {
    marker_work& w = *ring_[k % ring_.size()];
    if (w.from_line != nullptr && w.file != scratch_file) {
      scratch = w.from_line->make_scratch();
      scratch_file = w.file;
    }
    if (w.from_line != nullptr && !w.from_line->parse_line(w.line, w.m, scratch.get())) {
      w.status = status_reread;
      w.skip = false;
    } else {
      prepare_marker(st_, w);
    }
  }

  // Under mu_: record k is prepared. Whether the writer (or the reading
  // thread) waits for it: the writer is woken for the record it waits for,
  // not for others.
  bool mark_prepared(std::int64_t k) {
    prepared_[k % ring_.size()] = k;
    ++finished_;
    return (writer_waits_ && k == written_) || done_waiters_ > 0;
  }

  // A worker: takes the records in turn, each in the same lock as it marks
  // the one before prepared.
  void work() {
    // The worker's own buffers for the records of the file it last decoded.
    std::unique_ptr<parse_scratch> scratch;
    std::int64_t scratch_file = -1;
    std::int64_t done = -1;  // the record just prepared
    for (;;) {
      std::int64_t k;
      bool tell = false;
      {
        std::unique_lock<std::mutex> g(mu_);
        if (done >= 0) tell = mark_prepared(done);
        if (!stopping_ && taken_ == read_) {
          if (tell) done_cv_.notify_all();
          tell = false;
          ++idle_;
          work_cv_.wait(g, [&] { return stopping_ || taken_ < read_; });
          --idle_;
        }
        if (stopping_) {
          g.unlock();
          if (tell) done_cv_.notify_all();
          return;
        }
        k = taken_++;
      }
      if (tell) done_cv_.notify_all();
      prepare_record(k, scratch, scratch_file);
      done = k;
    }
  }

  // The writer: the records in order, each once it is prepared. It looks
  // under the lock for the run of records prepared from the next one on,
  // writes them, and frees each one's area as soon as it is written.
  void write() {
    take_stop_signals();
    const std::int64_t slots = static_cast<std::int64_t>(ring_.size());
    for (;;) {
      std::int64_t from, to;
      {
        std::unique_lock<std::mutex> g(mu_);
        const auto ready = [&] {
          return stopping_ || (status_ == 0 && written_ < read_ && prepared_[written_ % slots] == written_);
        };
        if (!ready()) {
          writer_waits_ = true;
          // Rows held in memory go out when no record comes for a while (the
          // reading waits for its input), unless the reading has the outputs.
          if (!done_cv_.wait_for(g, std::chrono::milliseconds(50), ready)) {
            if (!reading_has_outputs_ && status_ == 0) {
              const int s = flush_results(st_, true);
              if (s != 0) {
                status_ = s;
                writer_waits_ = false;
                space_cv_.notify_all();
                return;
              }
            }
            done_cv_.wait(g, ready);
          }
          writer_waits_ = false;
        }
        if (stopping_) return;
        from = to = written_;
        while (to < read_ && prepared_[to % slots] == to) ++to;
      }
      for (std::int64_t k = from; k < to; ++k) {
        marker_work& w = *ring_[k % slots];
        if (w.status == status_reread) {
          // Nothing of it is written: the reading takes it again.
          {
            std::lock_guard<std::mutex> g(mu_);
            status_ = status_reread;
            reread_record_ = w.m.record;
          }
          space_cv_.notify_all();
          break;
        }
        if (w.progress_due) progress_checkpoint(st_, w.m, single_scan_wording, w.markers, w.passed);
        note_record_member(st_, w.member, w.m);
        const int s = write_marker(st_, w);
        bool tell;
        {
          std::lock_guard<std::mutex> g(mu_);
          ++written_;
          if (s != 0) status_ = s;
          // The reading thread is woken once the areas it waits for are free.
          tell = s != 0 || (space_wanted_ >= 0 && written_ >= space_wanted_);
        }
        if (tell) space_cv_.notify_all();
        if (s != 0) return;
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    done_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (writer_.joinable()) writer_.join();
  }

  run_state& st_;
  loco_scan_state& loco_;
  std::vector<std::unique_ptr<marker_work>> ring_;
  // Guarded by mu_:
  std::vector<std::int64_t> prepared_;  // per area: the record last prepared in it
  std::int64_t read_ = 0;               // records handed to the workers
  std::int64_t taken_ = 0;              // records a worker took
  std::int64_t finished_ = 0;           // records a worker prepared
  int workers_ = 0;
  std::int64_t files_ = 0;              // files read through lines(), for the workers' scratch
  int idle_ = 0;                        // workers waiting for a record
  std::int64_t reread_record_ = 0;      // with status_reread: its number in the file
  std::int64_t written_ = 0;            // records written
  int status_ = 0;                      // the writer's failure
  bool stopping_ = false;
  bool writer_waits_ = false;           // the writer waits for record written_
  int done_waiters_ = 0;                // the reading thread waits for the workers
  std::int64_t space_wanted_ = -1;      // the reading thread waits for this many written
  // The reading thread's own: written_ and status_ when it last looked.
  std::int64_t written_seen_ = 0;
  int status_seen_ = 0;
  // Work areas that must be free before the reading thread, waiting for
  // the ring, goes on.
  std::int64_t free_batch_ = 1;
  // The reading thread's scratch, for the records it prepares itself.
  std::unique_ptr<parse_scratch> own_scratch_;
  std::int64_t own_scratch_file_ = -1;
  bool reading_has_outputs_ = false;    // every record read is written, and the reading works on the outputs
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_, space_cv_;
  std::vector<std::thread> threads_;
  std::thread writer_;
  sigset_t saved_mask_;
  scan_detail::deferral* defer_ = nullptr;
};

// Number of threads of the scan: --threads, by default the CPUs the process
// may run on (its CPU set and its control group's quota), not the machine's.
int scan_threads(const run_switches& sw) {
  if (sw.threads > 0) return sw.threads;
  return std::min(usable_cpus(), max_scan_threads);
}

// Work areas in the ring: KORVALINE_RING when set (for the tests: 1 makes
// every record wait for the one before); else four per thread, fewer when
// they would take more than about 512 MB (a large N), but one more than the
// workers at least, so that none of them waits for an area.
int ring_slots(const run_state& st, int threads) {
  if (const char* e = std::getenv("KORVALINE_RING")) {
    const long v = std::strtol(e, nullptr, 10);
    if (v >= 1 && v <= 4096) return static_cast<int>(v);
  }
  // Bytes per individual of an area: the marker's vectors, the tests'
  // scratch space, the design copies, the text line of the record and the
  // copy line, generously.
  // The Firth fits add six vectors and the weighted design (nc + 2 columns),
  // the saddle point the adjusted dosage.
  const double fits = (st.sw.firth ? 8.0 * (st.ph.nc + 8) : 0.0) + (st.sw.spa ? 8.0 : 0.0);
  const double per = 88.0 + 8.0 * (st.ph.nc + 4) + (st.sw.copy ? 24.0 : 0.0) + fits;
  double area = per * std::max(1, st.scan_n()) + 4096;
  // A group of traits on fewer individuals keeps its own copy of the
  // marker's vectors and design; each trait its row (and synthetic phenotype).
  for (const trait_group& g : st.groups)
    if (!g.whole) area += (56.0 + 8.0 * (st.ph.nc + 4) + fits) * g.n;
  for (const trait_prep* t : st.traits) area += 512.0 + (st.sw.test_beta ? 8.0 * t->ph.n : 0.0);
  const double fit = 512.0 * 1024 * 1024 / area;
  const int most = 4 * threads;
  const int slots = fit >= most ? most : static_cast<int>(fit);
  return std::max(threads + 1, slots);
}

}  // namespace

int run_single_scan(run_state& st) {
  const int threads = scan_threads(st.sw);
  console::line("# scanning with " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                (st.sw.threads > 0 ? " (--threads)" : " (the CPUs this process may run on)"));
  start_scan_clock(st.totals);
  int s;
  loco_scan_state loco;
  if (threads == 1) {
    marker_work w;
    w.setup(st);
    const bool pred = !st.cfg.pred_list.empty();
    s = for_each_record(st, w.m, single_scan_wording, [&](marker_data&) -> int {
      bool skip = false;
      if (pred) {
        const int t = loco_marker(st, loco, w.m, &skip, nullptr, nullptr);
        if (t != status_ok || skip) return t;
      }
      prepare_marker(st, w);
      return write_marker(st, w);
    });
  } else {
    pipeline p(st, threads - 1, ring_slots(st, threads), loco);
    s = p.scan();
  }
  if (s != status_ok) return s;
  report_loco_skipped(loco);

  s = close_outputs(st);
  if (s != status_ok) return s;
  print_scan_totals(st);
  return status_ok;
}
