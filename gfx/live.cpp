/*
 * Runs the replay engine on a thread of its own and connects it to the caller. spawn starts the
 * thread and returns a Sender; messages pass through a Channel, bounded by the bytes that wait, to
 * Thread::loop, which handles them in the order sent, replays frames and uploads on the Replayer
 * and shows the window picture. A frame's answer goes back through its reply, the statistics
 * through SharedStats under its mutex. Destroying the Sender closes the channel, and the thread
 * ends once everything queued is handled.
 */
#include "gfx/live.hpp"

#include <GLES3/gl32.h>

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <thread>

#include "gfx/frame.hpp"

namespace hvgfx::live {

namespace {

// Resize and background messages weigh 0 bytes, so they are not refused when the queue is full.
std::uint64_t msg_bytes(const Msg& m) {
    if (const auto* f = std::get_if<FrameMsg>(&m)) return f->body.size();
    if (const auto* u = std::get_if<UploadMsg>(&m)) return u->bytes.size();
    return 0;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Of the frame history the newest 600 entries are kept, of the warnings the first 50.
constexpr std::size_t kHistory = 600;
constexpr std::size_t kMostWarnings = 50;

}  // namespace

// A first-in first-out queue with one sender and the engine thread as its receiver. It counts
// the bytes of the messages not yet handled, the engine's pending ones included.
class Channel {
public:
    explicit Channel(std::uint64_t cap) : cap_(cap) {}
    Sent send(Msg m) {
        const std::uint64_t n = msg_bytes(m);
        std::lock_guard lock(m_);
        if (closed_ || gone_) return Sent::closed;
        // The test looks at what already waits, not at the new message: with a cap of 100 and 90
        // waiting, a message of 50 is queued and brings the total to 140, and the next one that
        // carries bytes is refused.
        if (n > 0 && waiting_bytes_ >= cap_) return Sent::full;
        waiting_bytes_ += n;
        q_.push_back(std::move(m));
        cv_.notify_one();
        return Sent::queued;
    }
    // The next message; none once the sender has closed and nothing is left.
    std::optional<Msg> recv() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !q_.empty() || closed_; });
        // Messages queued before the close are still handed out; only an empty queue ends the
        // stream.
        if (q_.empty()) return std::nullopt;
        Msg m = std::move(q_.front());
        q_.pop_front();
        return m;
    }
    // The moved messages stay in waiting_bytes_ until handled is called for them, so draining
    // makes no room for the sender.
    void drain_into(std::deque<Msg>& pending) {
        std::lock_guard lock(m_);
        while (!q_.empty()) {
            pending.push_back(std::move(q_.front()));
            q_.pop_front();
        }
    }
    void handled(const Msg& m) {
        std::lock_guard lock(m_);
        // Limited to what is counted, since the unsigned total would otherwise wrap to a huge
        // value and every message with bytes would be refused.
        waiting_bytes_ -= std::min(waiting_bytes_, msg_bytes(m));
    }
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    // The engine thread has ended: nothing sent later would be handled.
    void receiver_gone() {
        std::lock_guard lock(m_);
        gone_ = true;
        q_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Msg> q_;
    std::uint64_t waiting_bytes_ = 0;
    const std::uint64_t cap_;
    bool closed_ = false, gone_ = false;
};

Sender& Sender::operator=(Sender&& o) noexcept {
    if (this != &o) {
        // The channel held so far is closed, or its engine thread would wait in recv without end.
        // A moved-from Sender has no channel and answers closed.
        if (c_) c_->close();
        c_ = std::move(o.c_);
    }
    return *this;
}

Sender::~Sender() {
    if (c_) c_->close();
}

Sent Sender::send(Msg m) const { return c_ ? c_->send(std::move(m)) : Sent::closed; }

Json Stats::to_json() const {
    Json recent_j = Json::array();
    // Each entry is the frame's own t, the wall time at which its handling began and the wall time
    // at which it was recorded, the last two in milliseconds.
    for (const auto& r : recent) recent_j.push_back(Json::array({r[0], r[1], r[2]}));
    return Json{{"failed", failed ? Json(*failed) : Json(nullptr)},
                {"frame_ms", Json(std::vector<double>(frame_ms.begin(), frame_ms.end()))},
                {"frames", frames},
                {"last_frame_ms", last_frame_ms},
                {"reads", reads},
                {"recent", std::move(recent_j)},
                {"shown", shown},
                {"textures", textures},
                {"warm_ms", warm_ms},
                {"warnings", warnings}};
}

void Stats::warn(std::vector<std::string> texts) {
    for (auto& t : texts) {
        if (warnings.size() >= kMostWarnings) return;
        warnings.push_back(std::move(t));
    }
}

Json texture_summary(const Replayer& r) {
    struct Item {
        double mib;
        std::string text;
    };
    std::vector<Item> items;
    double total = 0;
    for (const auto& [id, t] : r.textures()) {
        if (!t.texture) continue;
        const GlFormat f = gl_format(t.internal);
        const double layers = t.d == 0 ? 1 : t.d;
        // layers is a double, so the product cannot overflow 32 bits. At 4 bytes per texel 1024 x
        // 1024 x 1 is 4.0 MiB; with further levels, each a quarter of the one before, the sum
        // nears 4/3 of that, 5.3 MiB.
        double mib = layers * t.w * t.h * f.bytes_per_texel / 1048576.0;
        if (t.levels > 1) mib *= 4.0 / 3.0;
        total += mib;
        items.push_back({mib, fmt::format("{}x{}x{} {} = {:.1f}", t.w, t.h, static_cast<std::uint64_t>(layers),
                                          texel_name(f.texel), mib)});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.mib > b.mib; });
    Json list = Json::array();
    for (std::size_t i = 0; i < items.size() && i < 12; ++i) list.push_back(items[i].text);
    // The count and the total cover every texture listed above, the texts only the 12 largest.
    return Json::array({items.size(), total, std::move(list)});
}

Bytes read_bytes(Replayer& r, const Json& op) {
    const Tex* t = r.texture(u64_field(op, "source"));
    const bool stored = t != nullptr && t->texture;
    // A source without a texture is planned as 0 x 0, so the op is still checked and the length of
    // its answer is known.
    const Extent extent = stored ? Extent{t->w, t->h, 1} : Extent{0, 0, 1};
    auto plan = plan_read(op, extent, r.limits());
    if (!plan) {
        // A read that cannot be planned has no known length, so it leaves a warning and adds no
        // bytes.
        r.warnings.push_back(fmt::format("read: {}", plan.error().text()));
        return {};
    }
    const ReadPlan& p = plan.value();
    // The answers of a frame's reads are joined without separators, so a read with nothing to
    // deliver fills its length with zeros; otherwise the data of later reads would move.
    if (!stored || !p.any) return Bytes(static_cast<std::size_t>(p.out_bytes), 0);
    // The replayer is asked only for the plan's clipped rectangle: x0 = 2 and x1 = 10 give w = 8.
    // place_read gets the plan along with those pixels to build the full answer.
    Json clipped = op;
    clipped["x"] = p.x0;
    clipped["y"] = p.y0;
    clipped["w"] = p.x1 - p.x0;
    clipped["h"] = p.y1 - p.y0;
    auto got = r.read(clipped);
    if (!got) return Bytes(static_cast<std::size_t>(p.out_bytes), 0);
    return place_read(p, got->w, got->h, got->rgba);
}

namespace {

// The engine thread's own state besides the Replayer.
class Thread {
public:
    Thread(Options o, std::shared_ptr<Channel> ch, std::shared_ptr<SharedStats> st)
        : o_(std::move(o)), ch_(std::move(ch)), st_(std::move(st)) {
        // At least 1 x 1: GL refuses storage of size 0, and the row flip in show starts at
        // surface_h_ - 1, which would wrap.
        surface_w_ = std::max(o_.width, 1u);
        surface_h_ = std::max(o_.height, 1u);
        // This clock only paces the presenting; frame times are taken from steady_clock directly.
        if (!o_.clock) o_.clock = [] { return std::chrono::steady_clock::now(); };
    }

    void run(std::promise<std::optional<std::string>>& started) {
        auto ctx = gl::open(o_.force);
        if (!ctx) {
            started.set_value(ctx.error().text());
            return;
        }
        // The order of these locals matters. They end in reverse, so the Replayer goes while the
        // context is still current, and the debug guard goes before the sink it points to.
        gl::ErrorSink sink;
        gl::DebugOutput debug(sink);
        Replayer rep(ctx.value().limits(), std::move(o_.programs));
        rep_ = &rep;
        sink_ = &sink;
        checked_ = gl::checked();
        // The first picture goes out before the shaders are built, and its time is not part of
        // warm_ms.
        show();
        const auto t0 = std::chrono::steady_clock::now();
        if (auto w = rep.warm(); !w) {
            started.set_value("shaders: " + w.error().text());
            return;
        }
        // A GL error also stops the start, even when warm itself reports success.
        if (auto errors = sink.take(); !errors.empty()) {
            started.set_value("shaders: " + errors.front());
            return;
        }
        {
            // Stored before started is answered, so that the caller of spawn finds the value in
            // place.
            std::lock_guard lock(st_->m);
            st_->s.warm_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        started.set_value(std::nullopt);
        loop();
        rep_ = nullptr;
        sink_ = nullptr;
    }

private:
    void loop() {
        last_present_ = o_.clock();
        for (;;) {
            std::optional<Msg> m;
            // Pending messages were sent before anything now in the channel, so they go first to
            // keep the order.
            if (!pending_.empty()) {
                m = std::move(pending_.front());
                pending_.pop_front();
            } else {
                m = ch_->recv();
                if (!m) return;
            }
            try {
                handle(*m);
            } catch (const std::exception& e) {
                // Nothing a message holds may end the program: the engine fails and says why.
                if (!rep_->failed) rep_->failed = fmt::format("engine: {}", e.what());
                {
                    std::lock_guard lock(st_->m);
                    st_->s.failed = rep_->failed;
                }
                // frame empties the reply before calling it, so one that is still set has not been
                // used and no frame is answered twice.
                if (auto* f = std::get_if<FrameMsg>(&*m); f != nullptr && f->reply)
                    std::exchange(f->reply, nullptr)(Reply{rep_->failed, {}});
            }
            ch_->handled(*m);
            // Looking ahead at all that has arrived is what lets the test below see whether
            // another frame waits.
            ch_->drain_into(pending_);
            if (!present_pending_) continue;
            const bool frame_waits =
                std::any_of(pending_.begin(), pending_.end(), [](const Msg& p) { return std::holds_alternative<FrameMsg>(p); });
            const auto now = o_.clock();
            // While frames queue up, the picture is shown at most every 50 ms: after a show at 0,
            // frames done at 20 and 40 ms are skipped and one at 60 ms is shown. Skipping requires
            // a frame in pending_, so the loop cannot go to sleep in recv with a picture still
            // owed.
            if (frame_waits && now - last_present_ < std::chrono::milliseconds(50)) continue;
            if (show()) {
                std::lock_guard lock(st_->m);
                st_->s.shown += 1;
            }
            // Read after show, so the 50 ms count from the end of presenting. A show that returned
            // false clears the flag as well and is not repeated.
            last_present_ = o_.clock();
            present_pending_ = false;
        }
    }

    void handle(Msg& m) {
        if (auto* f = std::get_if<FrameMsg>(&m)) {
            frame(*f);
        } else if (auto* u = std::get_if<UploadMsg>(&m)) {
            // GL errors from an upload stay in the sink until the next frame takes them and fails
            // with them.
            rep_->apply_upload(u->op, u->bytes, o_.hook);
            after_op();
            move_warnings();
        } else if (auto* r = std::get_if<ResizeMsg>(&m)) {
            surface_w_ = std::max(r->w, 1u);
            surface_h_ = std::max(r->h, 1u);
            show();
        } else if (auto* b = std::get_if<BackgroundMsg>(&m)) {
            clear_ = {b->r, b->g, b->b, 1.0f};
            show();
        }
    }

    void after_op() {
        if (checked_)
            if (auto e = gl::take_error(); !e.empty()) sink_->add(e);
    }

    void move_warnings() {
        if (rep_->warnings.empty()) return;
        std::lock_guard lock(st_->m);
        st_->s.warn(std::exchange(rep_->warnings, {}));
    }

    void frame(FrameMsg& f) {
        // Wall time goes into the statistics, while durations use steady_clock, which a change of
        // the system time does not move.
        const double received = wall_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const Envelope env = unpack(f.body);
        const double t = header_time(env.header);
        Bytes readback;
        std::uint64_t reads = 0;
        if (!env.header.is_null()) {
            if (auto r = header_rect(env.header)) rect_ = *r;
            const auto size = canvas_size(rect_);
            // A canvas that only moves keeps its texture. A new size is applied before the frame's
            // ops, as they may draw into the canvas.
            if (size != canvas_) {
                rep_->apply(canvas_op(size[0], size[1]), TextureSource{});
                after_op();
                canvas_ = size;
            }
            if (auto ops = env.header.find("ops"); env.header.is_object() && ops != env.header.end() && ops->is_array()) {
                for (const Json& original : *ops) {
                    Json op = original;
                    if (retarget(op)) present_pending_ = true;
                    const bool is_read = op.is_object() && op.value("op", Json()).is_string() && op["op"] == "read";
                    // Tested after retarget, so a read of source 0 already names the canvas
                    // texture.
                    if (is_read) {
                        const Bytes b = read_bytes(*rep_, op);
                        readback.insert(readback.end(), b.begin(), b.end());
                        reads += 1;
                    } else {
                        // Each op goes in as a header of its own, so that reads and error checks
                        // fall between the ops in their order. The whole binary area goes along,
                        // because byte ranges count from its start.
                        rep_->apply_header_bin(Json{{"ops", Json::array({std::move(op)})}}, env.bin, o_.hook);
                    }
                    after_op();
                }
            }
        }
        if (o_.on_frame) {
            std::uint64_t before = 0;
            {
                // The count is copied and the lock dropped before the callback runs, so the
                // callback may take the lock itself. The first frame passes 0.
                std::lock_guard lock(st_->m);
                before = st_->s.frames;
            }
            o_.on_frame(before);
        }
        auto errors = sink_->take();
        // The sink may also hold errors from uploads or from show since the last frame. The
        // failure is not cleared here, so later frames are answered with it too.
        if (!errors.empty() && !rep_->failed) rep_->failed = "GPU: " + errors.front();
        {
            std::lock_guard lock(st_->m);
            record(st_->s, errors, t, received, t0, reads);
        }
        // After the statistics, so that whoever hears the answer finds the frame counted.
        if (f.reply) {
            // Taken out before the call: if the reply throws, the handler in loop finds it empty
            // and does not call it again.
            auto reply = std::exchange(f.reply, nullptr);
            if (rep_->failed)
                reply(Reply{*rep_->failed, {}});
            else
                reply(Reply{std::nullopt, std::move(readback)});
        }
    }

    void record(Stats& s, std::vector<std::string>& errors, double t, double received,
                std::chrono::steady_clock::time_point t0, std::uint64_t reads) {
        s.warn(std::move(errors));
        s.frames += 1;
        s.reads += reads;
        // Covers the replay and on_frame but not the presenting, which loop does afterwards.
        s.last_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (s.frame_ms.size() >= kHistory) s.frame_ms.pop_front();
        s.frame_ms.push_back(s.last_frame_ms);
        if (s.recent.size() >= kHistory) s.recent.pop_front();
        s.recent.push_back({t, received, wall_ms()});
        s.failed = rep_->failed;
        // The summary walks all textures, so it is made only on every 30th frame and on frames
        // with reads.
        if (s.frames % 30 == 0 || reads > 0) s.textures = texture_summary(*rep_);
        s.warn(std::exchange(rep_->warnings, {}));
    }

    // Composes the window picture (the clear colour, the canvas at its rect, clipped to the
    // window) offscreen and hands it to the presenter. True when it reached the screen.
    bool show() {
        if (!o_.present) return false;
        if (auto b = texture_bytes(surface_w_, surface_h_, 1, 32856, rep_->limits()); !b) {
            rep_->warnings.push_back(fmt::format("window: {}", b.error().text()));
            return false;
        }
        // The storage cannot be resized, so a new window size needs a new texture; emplace deletes
        // the old one first.
        if (!surface_ || surface_size_ != std::array<std::uint32_t, 2>{surface_w_, surface_h_}) {
            surface_.emplace();
            glBindTexture(GL_TEXTURE_2D, surface_->id());
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(surface_w_),
                           static_cast<GLsizei>(surface_h_));
            glBindTexture(GL_TEXTURE_2D, 0);
            surface_size_ = {surface_w_, surface_h_};
        }
        GLuint fbo[2] = {0, 0};
        glGenFramebuffers(2, fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[0]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface_->id(), 0);
        // A scissor left on by a replayed op would confine the clear to its rectangle.
        glDisable(GL_SCISSOR_TEST);
        glClearBufferfv(GL_COLOR, 0, clear_.data());
        const Tex* canvas = rep_->texture(kCanvasId);
        const double sw = surface_w_, sh = surface_h_;
        // The part of the rect inside the window, with rows counted from the top. Less than one
        // pixel either way leaves just the clear colour.
        const double x0 = std::max<double>(rect_.left, 0), x1 = std::min<double>(double{rect_.left} + rect_.width, sw);
        const double y0 = std::max<double>(rect_.top, 0), y1 = std::min<double>(double{rect_.top} + rect_.height, sh);
        if (canvas != nullptr && canvas->texture && canvas->target == GL_TEXTURE_2D && x1 - x0 >= 1 && y1 - y0 >= 1) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvas->texture->id(), 0);
            // The window counts rows from the top, the GL from the bottom.
            glEnable(GL_SCISSOR_TEST);
            // In a window 600 high, a rect with top 100 and height 200 has y1 = 300: the scissor
            // starts at row 600 - 300 = 300, and the blit below fills rows 300 to 500.
            glScissor(static_cast<GLint>(x0), static_cast<GLint>(sh - y1), static_cast<GLsizei>(x1 - x0),
                      static_cast<GLsizei>(y1 - y0));
            // The blit names the whole rect even where it hangs over the window's edge, so the
            // picture keeps its scale and the scissor cuts off the rest.
            const auto l = static_cast<GLint>(rect_.left), top = static_cast<GLint>(sh - rect_.top);
            glBlitFramebuffer(0, 0, static_cast<GLint>(canvas->w), static_cast<GLint>(canvas->h), l,
                              top - static_cast<GLint>(rect_.height), l + static_cast<GLint>(rect_.width), top,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glDisable(GL_SCISSOR_TEST);
        }
        Bytes px(std::size_t{surface_w_} * surface_h_ * 4);
        // The read side may still be the canvas, so it is turned to the composed picture before
        // reading.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[0]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(surface_w_), static_cast<GLsizei>(surface_h_), GL_RGBA,
                     GL_UNSIGNED_BYTE, px.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(2, fbo);
        const std::size_t row = std::size_t{surface_w_} * 4;
        // Puts the top row first by swapping from both ends: of 3 rows, 0 and 2 change places and
        // 1 stays.
        for (std::size_t a = 0, b = surface_h_ - 1; a < b; ++a, --b)
            std::swap_ranges(px.begin() + static_cast<std::ptrdiff_t>(a * row),
                             px.begin() + static_cast<std::ptrdiff_t>((a + 1) * row),
                             px.begin() + static_cast<std::ptrdiff_t>(b * row));
        return o_.present(px, surface_w_, surface_h_);
    }

    Options o_;
    std::shared_ptr<Channel> ch_;
    std::shared_ptr<SharedStats> st_;
    Replayer* rep_ = nullptr;
    gl::ErrorSink* sink_ = nullptr;
    bool checked_ = false;
    // Messages taken off the channel but not yet handled; their bytes still count against the cap.
    std::deque<Msg> pending_;
    // Set when an op draws into the canvas, cleared once loop has called show.
    bool present_pending_ = false;
    std::chrono::steady_clock::time_point last_present_;
    std::array<float, 4> clear_{29.0f / 255, 29.0f / 255, 31.0f / 255, 1.0f};
    Rect rect_;
    // The size last asked for the canvas texture; it changes only when the size derived from rect_
    // does.
    std::array<std::uint32_t, 2> canvas_{0, 0};
    std::uint32_t surface_w_ = 1, surface_h_ = 1;
    std::optional<gl::Texture> surface_;
    std::array<std::uint32_t, 2> surface_size_{0, 0};
};

}  // namespace

hvcore::Result<Engine> spawn(Options options) {
    // These are shared because the thread is detached and may outlive the caller's hold on them.
    // The cap is read here, before options is moved into the thread.
    auto ch = std::make_shared<Channel>(options.queue_cap);
    auto stats = std::make_shared<SharedStats>();
    auto started = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = started->get_future();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended_f = ended->get_future().share();
    try {
        std::thread([o = std::move(options), ch, stats, started, ended]() mutable {
            pthread_setname_np(pthread_self(), "hvgfx");
            {
                // The inner block destroys Thread before ended is set, so whoever waits for the
                // end finds its resources let go.
                Thread t(std::move(o), ch, stats);
                t.run(*started);
            }
            // Comes before ended, so that a send after the wait is sure to answer closed.
            ch->receiver_gone();
            ended->set_value();
        }).detach();
    } catch (const std::system_error& e) {
        return hvcore::Error(e.what());
    }
    // The thread always answers before it ends (its promise cannot be dropped unanswered
    // except by an exception, which the future reports as a broken promise).
    std::optional<std::string> failure;
    try {
        failure = result.get();
    } catch (const std::future_error&) {
        failure = "the engine thread ended while starting";
    }
    if (failure) {
        // A failed start has let go of everything before the caller hears of it.
        ended_f.wait();
        return hvcore::Error(*failure);
    }
    return Engine{Sender(ch), stats, ended_f};
}

}  // namespace hvgfx::live
