.PHONY: run test test-linux test-windows bench

run:
	./scripts/bootstrap
	cmake --preset run
	cmake --build --preset run
	./scripts/run-demo build/run

# make test: the Linux half, then the Windows half (cross-built, its tests under Wine; its page run uses
# the Linux half's build). Both run to their end and each says in one line whether it passed; make test
# fails when either failed.
test:
	@linux=passed windows=passed; \
	$(MAKE) --no-print-directory test-linux || linux=FAILED; \
	$(MAKE) --no-print-directory test-windows || windows=FAILED; \
	echo "make test: Linux $$linux, Windows $$windows"; \
	[ $$linux = passed ] && [ $$windows = passed ]

# half(<name>,<preset>): bootstrap, configure, build and ctest of one preset, with its verdict.
half = if ./scripts/bootstrap && cmake --preset $(2) && cmake --build --preset $(2) && ctest --preset $(2); \
	then echo "$(1): passed"; else echo "$(1): FAILED"; exit 1; fi

test-linux:
	@$(call half,test-linux,test)

test-windows:
	@$(call half,test-windows,windows)

bench:
	./scripts/bootstrap
	cmake --preset bench
	cmake --build --preset bench
	./scripts/run-bench build/bench
