// The storage workers: their threads, contexts and the one job queue.
#include "gpu/storage_workers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace GpuOps {
namespace detail {
namespace {

enum class JobState { Queued, Running, Made, Failed };

struct Job {
    StorageJob job;
    JobState state;
};

// Made once and never destroyed: workers wait on it for the life of the process (they
// are detached; the process's exit ends them), so no destructor may run under them.
struct Workers {
    std::mutex lock;
    std::condition_variable queued;  // a job was queued
    std::condition_variable done;    // a job was made or failed
    std::deque<unsigned int> queue;  // names of queued jobs, oldest first
    std::unordered_map<unsigned int, Job> jobs;
    StorageMaker maker = nullptr;
    int running = 0;  // workers that made their context
    int alive = 0;    // workers started and not yet ended
    bool stopping = false;
    std::condition_variable ended;  // a worker ended
    pid_t owner = 0;                // the process that started them
};

Workers& workers() {
    static Workers* w = new Workers;
    return *w;
}

// Tells the workers to end and waits (a little) for them: at the process's exit, before
// the driver's own exit handlers tear down the display, so that no context of theirs
// is still current then. Nothing in a fork() child, which has none of the threads.
void stopWorkers() {
    Workers& w = workers();
    if (getpid() != w.owner) return;
    std::unique_lock<std::mutex> hold(w.lock);
    w.stopping = true;
    w.queued.notify_all();
    w.ended.wait_for(hold, std::chrono::seconds(2), [&] { return w.alive == 0; });
}

// Ends a worker: its context released and destroyed.
void end(EGLDisplay display, EGLContext context) {
    if (context != EGL_NO_CONTEXT) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    eglReleaseThread();
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    --w.alive;
    w.ended.notify_all();
}

void work(EGLDisplay display, EGLContext share) {
    Workers& w = workers();
    EGLContext context = EGL_NO_CONTEXT;
    if (eglBindAPI(EGL_OPENGL_API)) {
        const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
    }
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        end(display, context);
        return;
    }
    std::unique_lock<std::mutex> hold(w.lock);
    ++w.running;
    for (;;) {
        w.queued.wait(hold, [&] { return !w.queue.empty() || w.stopping; });
        if (w.stopping) {
            --w.running;
            hold.unlock();
            end(display, context);
            return;
        }
        const unsigned int name = w.queue.front();
        w.queue.pop_front();
        Job& job = w.jobs.at(name);
        job.state = JobState::Running;
        const StorageJob what = job.job;
        hold.unlock();
        const bool made = w.maker(what.name, what.width, what.height, what.format);
        hold.lock();
        // The job stays in the map until the device's thread settles it; only that
        // thread erases it, so the reference is still valid here.
        w.jobs.at(name).state = made ? JobState::Made : JobState::Failed;
        w.done.notify_all();
    }
}

}  // namespace

void startStorageWorkers(void* display, void* context, int count, StorageMaker maker) {
    static bool started = false;
    if (started || count < 1 || !maker) return;
    started = true;
    Workers& w = workers();
    w.maker = maker;
    w.owner = getpid();
    std::atexit(stopWorkers);
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard<std::mutex> hold(w.lock);
            ++w.alive;
        }
        std::thread(work, static_cast<EGLDisplay>(display), static_cast<EGLContext>(context)).detach();
    }
}

int storageWorkers() {
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    return w.running;
}

void queueStorageJob(unsigned int name, int width, int height, int format) {
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.jobs.count(name)) return;
    w.jobs.emplace(name, Job{{name, width, height, format}, JobState::Queued});
    w.queue.push_back(name);
    w.queued.notify_one();
}

bool storageJobOutstanding(unsigned int name) {
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    return w.jobs.count(name) != 0;
}

bool anyStorageJobOutstanding() {
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    return !w.jobs.empty();
}

JobOutcome settleStorageJob(unsigned int name) {
    Workers& w = workers();
    std::unique_lock<std::mutex> hold(w.lock);
    auto it = w.jobs.find(name);
    if (it == w.jobs.end()) return JobOutcome::None;
    if (it->second.state == JobState::Queued) {
        for (auto q = w.queue.begin(); q != w.queue.end(); ++q)
            if (*q == name) {
                w.queue.erase(q);
                break;
            }
        w.jobs.erase(it);
        return JobOutcome::TakenBack;
    }
    w.done.wait(hold, [&] {
        const JobState s = w.jobs.at(name).state;
        return s == JobState::Made || s == JobState::Failed;
    });
    const bool made = w.jobs.at(name).state == JobState::Made;
    w.jobs.erase(name);
    return made ? JobOutcome::Made : JobOutcome::Failed;
}

bool takeQueuedStorageJob(StorageJob* job) {
    Workers& w = workers();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.queue.empty()) return false;
    const unsigned int name = w.queue.front();
    w.queue.pop_front();
    *job = w.jobs.at(name).job;
    w.jobs.erase(name);
    return true;
}

}  // namespace detail
}  // namespace GpuOps
