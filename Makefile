.PHONY: run test bench

run:
	./scripts/bootstrap
	cmake --preset run
	cmake --build --preset run
	./scripts/run-demo build/run

test:
	./scripts/bootstrap
	cmake --preset test
	cmake --build --preset test
	ctest --preset test
	cmake --preset windows
	cmake --build --preset windows
	ctest --preset windows

bench:
	./scripts/bootstrap
	cmake --preset bench
	cmake --build --preset bench
	./scripts/run-bench build/bench
