"""Coupling graphs: automorphisms, distances."""
from __future__ import annotations

from collections import deque


def adjacency(n: int, edges) -> list[set[int]]:
    adj = [set() for _ in range(n)]
    for a, b in edges:
        adj[a].add(b)
        adj[b].add(a)
    return adj


def automorphisms(n: int, edges) -> list[list[int]]:
    """Every permutation p of 0..n-1 with {p[a], p[b]} an edge exactly when {a, b} is,
    the identity first, then in lexicographic order. Backtracking over vertices in BFS
    order, so each new vertex is constrained by an already mapped neighbour."""
    adj = adjacency(n, edges)
    deg = [len(a) for a in adj]
    order, seen = [], set()
    for root in range(n):
        if root in seen:
            continue
        q = deque([root])
        seen.add(root)
        while q:
            v = q.popleft()
            order.append(v)
            for w in sorted(adj[v]):
                if w not in seen:
                    seen.add(w)
                    q.append(w)
    result = []
    image = [-1] * n
    used = [False] * n

    def extend(k: int) -> None:
        if k == n:
            result.append(image.copy())
            return
        v = order[k]
        for cand in range(n):
            if used[cand] or deg[cand] != deg[v]:
                continue
            ok = True
            for w in adj[v]:
                if image[w] >= 0 and image[w] not in adj[cand]:
                    ok = False
                    break
            if ok:
                # non-neighbours already mapped must stay non-neighbours
                for u in range(n):
                    if image[u] >= 0 and u not in adj[v] and image[u] in adj[cand]:
                        ok = False
                        break
            if not ok:
                continue
            image[v] = cand
            used[cand] = True
            extend(k + 1)
            image[v] = -1
            used[cand] = False

    extend(0)
    result.sort()
    ident = list(range(n))
    result.remove(ident)
    return [ident] + result


def distances(n: int, edges) -> list[list[int]]:
    adj = adjacency(n, edges)
    out = []
    for s in range(n):
        d = [-1] * n
        d[s] = 0
        q = deque([s])
        while q:
            v = q.popleft()
            for w in adj[v]:
                if d[w] < 0:
                    d[w] = d[v] + 1
                    q.append(w)
        out.append(d)
    return out
