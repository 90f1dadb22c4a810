# A freedesktop ScreenSaver service on the session bus that writes each
# call to the log named by its argument ("Inhibit <app> <cookie>",
# "UnInhibit <cookie>"), after "ready" once it owns its name. With "stall"
# as its second argument it owns the name and then answers nothing, not even
# an introspection, as a hung service does.
import sys, time, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], 'a', buffering=1)
class ScreenSaver(dbus.service.Object):
    cookie = 41
    @dbus.service.method('org.freedesktop.ScreenSaver', in_signature='ss', out_signature='u')
    def Inhibit(self, app, reason):
        ScreenSaver.cookie += 1
        log.write('Inhibit %s %u\n' % (app, ScreenSaver.cookie))
        return ScreenSaver.cookie
    @dbus.service.method('org.freedesktop.ScreenSaver', in_signature='u')
    def UnInhibit(self, cookie):
        log.write('UnInhibit %u\n' % cookie)
bus = dbus.SessionBus()
name = dbus.service.BusName('org.freedesktop.ScreenSaver', bus)
ScreenSaver(bus, '/org/freedesktop/ScreenSaver')
log.write('ready\n')
if sys.argv[2:] == ['stall']:
    while True:
        time.sleep(3600)
GLib.MainLoop().run()
