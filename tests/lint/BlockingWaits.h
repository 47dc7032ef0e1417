// Not built: what the blocking-wait lint must find, whatever the future is named and wherever it is.
#include <future>

inline void waits(std::shared_future<int> shared, std::future<int>& pending, ResultFuture<bool> answer,
                  ResultFuture<std::vector<std::shared_ptr<Element>>> listed) {
    shared.get();
    pending.wait_for(std::chrono::seconds(1));
    answer.get();
    listed.wait();
    library->elements(ElementFilter(), {}).wait_until(deadline);
    auto left = someFuture.get();
}
