"""examples/kvservice.py on pykka actors: the store is an actor answering asks, each client
an actor that asks it N puts and N gets in turn."""

import sys

import pykka

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1000


class Store(pykka.ThreadingActor):
    def __init__(self):
        super().__init__()
        self.data = {}

    def on_receive(self, request):
        op, key, value = request
        if op == "put":
            self.data[key] = value
        return self.data.get(key)


class Client(pykka.ThreadingActor):
    def __init__(self, store):
        super().__init__()
        self.store = store

    def on_receive(self, name):
        for i in range(N):
            self.store.ask(("put", f"{name}.{i}", i))
        return sum(self.store.ask(("get", f"{name}.{i}", None)) for i in range(N))


store = Store.start()
try:
    names = [f"client{c}" for c in range(3)]
    futures = [Client.start(store).ask(name, block=False) for name in names]
    print({name: future.get() for name, future in zip(names, futures)})
finally:
    pykka.ActorRegistry.stop_all()
