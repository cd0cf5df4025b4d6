"""Demonstration of vestrel_native on real circuits (grows with each service)."""
import sys

import vestrel_native as vn


def main() -> int:
    print("vestrel_native classes:", ", ".join(vn.__all__))
    print("largest distance value:", vn.CircuitRouting.get_dists_max_value())
    return 0


if __name__ == "__main__":
    sys.exit(main())
