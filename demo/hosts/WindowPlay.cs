// The functions of windowplay for C#, by P/Invoke of windowplay.dll.
using System;
using System.Runtime.InteropServices;

static class WindowPlay
{
    const string Dll = "windowplay.dll";

    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int letsplayfile([MarshalAs(UnmanagedType.LPStr)] string path,
                                          IntPtr window, out IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int playbackPlay(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int playbackPause(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int playbackstop(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern long getDuration(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern long getCurrentPlaybackPosition(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int getstate(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int repaint_video(IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int resize_video(IntPtr player, ushort width, ushort height);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int letsplayfileW([MarshalAs(UnmanagedType.LPWStr)] string path,
                                           IntPtr window, out IntPtr player);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int playbackSeek(IntPtr player, long position);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int setVolume(IntPtr player, float level);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int getVolume(IntPtr player, out float level);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int getVideoSize(IntPtr player, out uint width, out uint height);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int playbackClose(IntPtr player);

    [StructLayout(LayoutKind.Sequential)]
    public struct Status
    {
        public uint size;          // Marshal.SizeOf<Status>()
        public int state;
        public int cause;
        public int error;
        public long position;
        public long duration;
        public uint capabilities;
        public uint streams;
    }
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void Notify(IntPtr player, IntPtr context);

    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int getStatus(IntPtr player, ref Status status);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int setStatusCallback(IntPtr player, Notify notify, IntPtr context);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern uint getVersion();
}
