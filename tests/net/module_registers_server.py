#!/usr/bin/python3
"""A Modbus TCP server of pymodbus holding the MV48-T module's holding registers.

A peer that no one here wrote, for the tool's Modbus TCP line: it answers functions 03, 06 and
0x10 on registers 0 to 1023 at any unit id, and keeps what is written. It listens at a free port
of 127.0.0.1 and prints the tool's name for it (mbtcp://127.0.0.1:PORT) as the first line of
standard output. SIGTERM or SIGINT ends it, and so does the time limit.

  --wrong-transaction-id   answers every request under the transaction id after the request's
"""

import argparse
import asyncio
import importlib.util
import signal
import sys
import types

# pymodbus's server module imports pyserial and pyserial-asyncio for its serial server, which a
# TCP server does not use; Debian's python3-pymodbus only recommends them.
for missing in ("serial", "serial_asyncio"):
    if importlib.util.find_spec(missing) is None:
        sys.modules[missing] = types.ModuleType(missing)
        sys.modules[missing].create_serial_connection = None

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


def signed(value):
    return value & 0xFFFF


def module_registers():
    """The registers of a module at station 1, 9600 baud 8 N 1: CH1 21.5, CH2 -3.25, CH3 an
    open sensor, CH4 250.07 degrees, the module at 31.0 degrees; every channel enabled."""
    registers = [0] * 1024
    registers[0x001E] = 1  # station
    registers[0x001F] = 5  # baud code: 9600
    registers[0x0020] = 310  # module temperature, tenths
    registers[0x0021] = 0x3A7C  # hardware id
    for channel, tenths in enumerate([215, -33, -2048, 2501]):
        registers[0x0028 + channel] = signed(tenths)
    for channel, hundredths in enumerate([2150, -325, -20480, 25007]):
        word = hundredths & 0xFFFFFFFF
        registers[0x02A8 + 2 * channel] = word >> 16
        registers[0x02A8 + 2 * channel + 1] = word & 0xFFFF
    for channel in range(4):
        registers[0x0258 + channel] = 1  # enabled
    return registers


async def serve(arguments):
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, module_registers()), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)

    manipulator = None
    if arguments.wrong_transaction_id:
        def manipulator(response):
            response.transaction_id = (response.transaction_id + 1) & 0xFFFF
            return response, False

    server = ModbusTcpServer(context, address=("127.0.0.1", 0), response_manipulator=manipulator)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"mbtcp://127.0.0.1:{port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signo in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signo, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), timeout=arguments.time_limit)
    except asyncio.TimeoutError:
        pass
    await server.shutdown()
    serving.cancel()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wrong-transaction-id", action="store_true")
    parser.add_argument("--time-limit", type=float, default=60, help="seconds (default 60)")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
